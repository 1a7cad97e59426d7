// The poll window "New poll": the draft's form, its fade when cancelled or created, and the send
// on a worker with a client core of the account the draft belongs to.
#include <algorithm>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/layer_window.hpp"
#include "screens/security_page.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/switch_widget.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace poll_ui {

// Blank options are kept and counted, so position i here is still position i in the draft and the
// marks in correct need no remapping. Both valid() and send_poll() go through this method, so the
// poll that is checked is built the same way as the one that is encoded.
shared::polls::PollDefinition PollDraft::definition(int64_t now) const {
  shared::polls::PollDefinition poll;
  poll.question = std::string(common::utf8::trim(question));
  poll.description = std::string(common::utf8::trim(description));
  for (const std::string &option : options)
    poll.options.emplace_back(common::utf8::trim(option));
  poll.rules.option_count = options.size();
  poll.rules.public_votes = public_votes;
  poll.rules.multiple = multiple;
  poll.rules.allow_change = allow_change;
  poll.rules.shuffle = shuffle;
  poll.rules.quiz = quiz;
  poll.rules.correct.assign(correct.begin(), correct.end());
  // A negative clock counts as 0. With hours = 24 and now = 1000000 the poll closes at 1000000 +
  // 86400 = 1086400. Without a limit closes_at keeps the default of the rules.
  if (time_limit) poll.rules.closes_at = std::max<int64_t>(now, 0) + int64_t{hours} * 3600;
  return poll;
}

// Both halves must pass: the texts after trimming, then the rules against the same now that set
// the closing time. A question of spaces is therefore judged as an empty one.
bool PollDraft::valid(int64_t now) const {
  const shared::polls::PollDefinition poll = definition(now);
  return poll.validate_text().has_value() && poll.rules.validate(now).has_value();
}

// Marks are positions, not texts, so they have to follow the erased row. Removing option 2 from
// marks {0, 2, 3} first drops the 2, then lowers 3 to 2, which leaves {0, 2}. An index past the
// end changes nothing.
void PollDraft::remove_option(std::size_t k) {
  if (k >= options.size()) return;
  options.erase(options.begin() + static_cast<std::ptrdiff_t>(k));
  const auto index = static_cast<uint32_t>(k);
  // This has to come before the shift below: lowered first, a mark for option 3 would become 2 and
  // be erased along with the removed option's own mark.
  std::erase(correct, index);
  for (uint32_t &mark : correct)
    if (mark > index) --mark;
}

// With several answers allowed, the old mark is erased before the new one is added, so an index
// can't appear twice. With one answer, any click clears the list first, so unticking leaves no
// mark. Marks stand in the order they were ticked, not in ascending order.
void PollDraft::mark_correct(uint32_t i, bool ticked) {
  if (multiple)
    std::erase(correct, i);
  else
    correct.clear();
  if (ticked) correct.push_back(i);
}

// poll_contents runs this in each frame, right after the switches it depends on, so it must give
// the same result when repeated. Turning the quiz off clears the marks but leaves allow_change
// false until the user switches it on again.
void PollDraft::apply_quiz_rules() {
  if (quiz) {
    allow_change = false;
    // "First" means ticked earliest: marks {2, 0} shrink to {2} once multiple answers are switched
    // off, although option 0 stands higher in the list.
    if (!multiple && correct.size() > 1) correct.resize(1);
  } else {
    correct.clear();
  }
}

// The response is produced in the innermost closure and carried out through changed, which works
// because the nested closures run before this function returns. The switch writes value directly;
// the caller needs the response just for probing.
ui::toolkit::Response toggle(ui::toolkit::Ui &ui, std::string_view title, bool &value,
                             std::string_view subtitle) {
  namespace sw = ui::switch_widget;
  using ui::toolkit::Color32;
  static constexpr sw::SwitchPalette palette{
      Color32::from_rgb(0xB7, 0xC3, 0xCF), Color32::from_rgb(0x40, 0xAE, 0x68), ui::toolkit::kWhite,
      Color32::from_rgba_premultiplied(150, 150, 150, 150), Color32::from_rgb(0x70, 0xC6, 0xFF)};
  ui::toolkit::Response changed;
  // The title serves as the id of the row, so two switches under the same parent need different
  // titles to keep their widget states apart.
  ui.push_id(title, [&](ui::toolkit::Ui &scope) {
    settings_rows::info_section(scope, [&](ui::toolkit::Ui &section) {
      section.horizontal([&](ui::toolkit::Ui &row) {
        changed = sw::switch_with_inherited_hover(row, value, palette, false);
        row.vertical([&](ui::toolkit::Ui &texts) {
          texts.label(title);
          const ui::toolkit::FontId small{11.0f, ui::toolkit::FontFamily::proportional()};
          // The subtitle is laid out by hand to wrap in the width left beside the switch. The
          // floor of 1 keeps that width positive in a very narrow window, and the space allocated
          // next is exactly the size of the laid-out text.
          const auto galley =
              texts.ctx().fonts().layout_text(subtitle, small, texts.visuals().weak_text(),
                                              std::max(texts.available_size().x, 1.0f));
          const ui::toolkit::Rect at = texts.allocate_space(galley->size());
          texts.painter().galley(at.min, galley, texts.visuals().weak_text());
        });
      });
    });
  });
  return changed;
}

// The account is checked first through account_core, so nothing is sent when that fails. Failures
// of either step come back as text, ready to be shown; success carries no value.
SendResult send_poll_text(const screens::account_guard::AccountTarget &target, int64_t chat_id,
                          std::string text) {
  auto core = account_core(target);
  if (!core) return std::unexpected(std::move(core.error()));
  auto sent = core->send_local_text_reply_with_forward(chat_id, std::move(text), std::nullopt,
                                                       std::nullopt);
  if (!sent) return std::unexpected(sent.error().to_string());
  return {};
}

} // namespace poll_ui

namespace {

namespace wl = screens::window_layer;
using ui::toolkit::Color32;
using ui::toolkit::Id;
using ui::toolkit::Ui;

// The buttons just report what was asked. poll_window acts on it after the window has been drawn,
// so the draft isn't dropped or sent while its form is still using it.
enum class PollAnswer : std::uint8_t { none, cancel, send };

// The form; what the buttons asked.
PollAnswer poll_contents(app::MessengerApp &app, Ui &ui, poll_ui::PollDraft &draft,
                         const std::string &chat_title, bool sending, bool closing,
                         const std::optional<std::string> &error, float form_height) {
  ui.label(app.tr("Чат", "Chat") + ": " + chat_title);
  ui.add_space(6.0f);
  ui::toolkit::ScrollArea::vertical()
      .id_salt("poll-form")
      .max_height(form_height)
      .show(ui, [&](Ui &form) {
        // The draft must stay as it was sent or cancelled, so the whole form is locked during the
        // send and the fade. The buttons below stand outside this scroll area and get their own
        // enabled flags.
        form.set_enabled(!sending && !closing);
        form.label(app.tr("Вопрос", "Question"));
        const float full = std::max(form.available_size().x, 1.0f);
        const ui::toolkit::Response question =
            form_fields::limited_text(form, draft.question, poll_ui::max_question_chars, full);
        if (ui::probe::recording(form.ctx())) ui::probe::record(form.ctx(), "poll-question", question);
        form_fields::limited_text(form, draft.description, poll_ui::max_description_chars, full,
                                  app.tr("Описание (необязательно)", "Description (optional)"));
        form.separator();
        form.label(app.tr("Варианты ответа", "Answer options"));
        // A removal waits until the loop is over. Erasing inside it would shift the options while
        // their rows are still being drawn with the old indices and field references.
        std::optional<std::size_t> removed;
        for (std::size_t i = 0; i < draft.options.size(); ++i) {
          form.push_id("option-" + std::to_string(i), [&](Ui &row) {
            row.horizontal([&](Ui &line) {
              const auto index = static_cast<uint32_t>(i);
              if (draft.quiz) {
                // The checkbox flips this local copy; the draft changes through mark_correct,
                // which also applies the rule of one mark or several.
                bool correct = std::ranges::find(draft.correct, index) != draft.correct.end();
                ui::toolkit::Response box = toggle_rows::glass_checkbox(line, correct, "");
                box.on_hover_text(app.tr("Правильный ответ", "Correct answer"));
                if (box.changed) draft.mark_correct(index, correct);
                if (ui::probe::recording(line.ctx()))
                  ui::probe::record(line.ctx(), "poll-correct#" + std::to_string(i), box);
              }
              line.label(std::to_string(i + 1) + ".");
              const ui::toolkit::Response field =
                  form_fields::limited_text(line, draft.options[i], poll_ui::max_option_chars,
                                            std::max(line.available_size().x - 64.0f, 80.0f));
              if (ui::probe::recording(line.ctx()))
                ui::probe::record(line.ctx(), "poll-option-field#" + std::to_string(i), field);
              // A poll keeps at least two options. With two left, the button reacts to hovering
              // alone and is painted disabled, and the test on the click below repeats the limit.
              const ui::toolkit::Response remove = line.allocate_response(
                  {28.0f, 28.0f}, draft.options.size() > 2 ? ui::toolkit::Sense::click_only()
                                                           : ui::toolkit::Sense::hover());
              buttons::paint_icon_button_response(
                  line, remove.rect, remove, buttons::AppIcon::close,
                  app.tr("Удалить ответ", "Remove answer"), draft.options.size() > 2);
              if (remove.clicked && draft.options.size() > 2) removed = i;
            });
          });
        }
        if (removed) draft.remove_option(*removed);
        // Drawn after the removal above, so the limit is tested against the current count: with 12
        // options and one just removed, the button is enabled again in the same frame.
        if (buttons::wide_text_button(form, app.tr("+ Добавить ответ", "+ Add answer"),
                                      draft.options.size() < poll_ui::max_poll_options,
                                      "poll-add-option")
                .clicked)
          draft.options.emplace_back();
        form.label(std::to_string(draft.options.size()) + " / " +
                   std::to_string(poll_ui::max_poll_options));
        form.separator();
        const ui::toolkit::Response public_votes =
            poll_ui::toggle(form, app.tr("Показывать участников", "Show voters"),
                            draft.public_votes,
                            app.tr("Имена и ответы видны участникам чата",
                                   "Names and choices are visible to chat members"));
        if (ui::probe::recording(form.ctx()))
          ui::probe::record(form.ctx(), "poll-public", public_votes);
        poll_ui::toggle(form, app.tr("Несколько ответов", "Multiple answers"), draft.multiple,
                        app.tr("Можно выбрать несколько вариантов", "Choose more than one option"));
        poll_ui::toggle(form, app.tr("Случайный порядок", "Shuffle options"), draft.shuffle,
                        app.tr("Свой постоянный порядок для каждого участника",
                               "A stable order for each participant"));
        const ui::toolkit::Response quiz =
            poll_ui::toggle(form, app.tr("Викторина", "Quiz"), draft.quiz,
                            app.tr("Отметьте правильные ответы слева от вариантов",
                                   "Mark correct answers next to the options"));
        if (ui::probe::recording(form.ctx())) ui::probe::record(form.ctx(), "poll-quiz", quiz);
        // This must follow the switches for several answers and the quiz, and precede the one for
        // vote changes. Then a switch flipped in this frame takes effect at once, and the next row
        // is already drawn with allow_change off in a quiz.
        draft.apply_quiz_rules();
        // The scope confines the disabled state to this one row; the time limit after it stays
        // usable in a quiz.
        form.scope([&](Ui &change) {
          change.set_enabled(!draft.quiz);
          poll_ui::toggle(change, app.tr("Изменение ответа", "Allow vote changes"),
                          draft.allow_change,
                          app.tr("Участник может изменить свой выбор",
                                 "Participants can change their selection"));
        });
        poll_ui::toggle(
            form, app.tr("Ограничение срока", "Time limit"), draft.time_limit,
            app.tr("После завершения голосовать нельзя", "Voting stops when the poll ends"));
        if (draft.time_limit)
          form.horizontal([&](Ui &row) {
            row.label(app.tr("Завершить через (часов)", "Close after (hours)"));
            const Id field =
                Id::from_text("poll-hours").with(static_cast<std::uint64_t>(draft.chat_id));
            std::string &typed = row.ctx().get_temp_or_default<std::string>(field);
            // The hours the text was last made from or typed to. The text outlives the draft (it
            // is kept per chat), so hours of another draft make it the draft's own again; what
            // the user is typing (an emptied field) stays as typed.
            std::uint32_t &shown = row.ctx().get_temp_or_default<std::uint32_t>(field);
            // On first use shown is 0, which no draft's hours should be since typed hours are held
            // to at least 1, so the field is filled: a new draft shows "24".
            if (shown != draft.hours) {
              typed = std::to_string(draft.hours);
              shown = draft.hours;
            }
            // The limit of four characters matches what parse_hours accepts. "9999" gives 8760 and
            // "0" gives 1, and the field is rewritten to match; "007" becomes "7". An empty field
            // parses to nothing, so the draft keeps its last hours while the text stays empty.
            if (form_fields::limited_text(row, typed, 4, 80.0f).changed)
              if (const auto hours = poll_ui::parse_hours(typed)) {
                draft.hours = *hours;
                shown = *hours;
                // What was held to the range shows as what is kept.
                if (std::to_string(*hours) != typed) typed = std::to_string(*hours);
              }
          });
      });
  if (error) ui.colored_label(Color32::from_rgb(0xDC, 0x50, 0x50), *error);
  // Checked after the form, so edits made in this frame already decide whether the hint appears
  // and the Create button works.
  const bool valid = draft.valid(app.now_unix());
  if (!valid)
    ui.label(app.tr("Нужны вопрос, 2–12 разных ответов и правильный ответ для викторины.",
                    "Enter a question, 2–12 unique answers and the correct answer for a quiz."));
  PollAnswer answer = PollAnswer::none;
  ui.horizontal([&](Ui &row) {
    if (sending) {
      screens::security_page::spinner(row, row.ctx().input().time);
      row.label(app.tr("Создание…", "Creating…"));
    }
    // Cancel is locked during a send. During the fade it still looks enabled, but poll_window
    // ignores the answer then.
    if (buttons::text_button(row, app.tr("Отмена", "Cancel"), !sending, "poll-cancel").clicked)
      answer = PollAnswer::cancel;
    if (buttons::text_button(row, app.tr("Создать", "Create"), !sending && !closing && valid,
                             "poll-create")
            .clicked)
      answer = PollAnswer::send;
  });
  return answer;
}

} // namespace

namespace app {

// Each frame goes through the same order: advance the fade, stop if there is no draft, draw the
// window, then act on the answer. The draft outlives the click that closes the window, because the
// fading form is still drawn from it.
void MessengerApp::poll_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  poll_ui::PollUi &p = polls;
  float fade = 1.0f;
  if (p.closing_since) {
    fade = poll_ui::poll_fade(now - *p.closing_since);
    // The fade has run out after 0.24 s; at 0.12 s it stands at 0.5. The draft and the start time
    // are dropped together, since a start time left behind would fade out the next window.
    if (fade <= 0.001f) {
      p.draft.reset();
      p.closing_since.reset();
      return;
    }
    // Without input nothing else here asks for a new frame, and the fade would stop halfway.
    ctx.request_repaint();
  }
  if (!p.draft) return;
  // Both flags are read once before drawing, so the form, the buttons and the checks after the
  // window agree within the frame.
  const bool sending = p.pending_send.has_value();
  const bool closing = p.closing_since.has_value();
  // The chat can be absent from the list; the window then shows an empty title and the draft still
  // keeps its chat id.
  const auto chat = std::ranges::find(chats, p.draft->chat_id, &client_core::models::Chat::id);
  const std::string chat_title = chat == chats.end() ? std::string() : chat->title;

  const ui::toolkit::Vec2 area = ctx.screen_rect().size();
  const std::string title = english() ? "New poll" : "Новый опрос";
  const float width = poll_ui::poll_window_width(area.x);
  // The window fits the screen: its form scrolls inside, the buttons stay in view.
  const float height = std::min(std::max(area.y - 96.0f, 1.0f), 640.0f);
  PollAnswer answer = PollAnswer::none;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = "poll",
       .title = title,
       .width = width,
       .height = height,
       .max_width = std::max(area.x - 64.0f, 1.0f),
       .max_size = {std::max(area.x - 64.0f, 1.0f), std::max(area.y - 96.0f, 1.0f)}},
      [&](Ui &inner) {
        // Set before the contents are painted so that the form and the buttons fade with the
        // window.
        inner.painter().multiply_opacity(fade);
        // 150 of the height is held back for what stands around the scrolling form. On a screen
        // 800 high the window gets min(704, 640) = 640 and the form 490.
        answer = poll_contents(*this, inner, *p.draft, chat_title, sending, closing, p.error,
                               std::max(height - 150.0f, 1.0f));
        if (ui::probe::recording(ctx))
          ui::probe::record(ctx, "poll-window", Id::from_text("poll-window"), inner.min_rect(),
                            true, false);
      });
  // The draft and the window stay in place while the worker runs, so after a failure the user
  // still has the text to correct or send again.
  if (answer == PollAnswer::send && !sending && !closing) {
    send_poll();
    return;
  }
  // Closing the window itself counts as Cancel. During a send both are ignored, and the window is
  // drawn again in the next frame because the draft is still there.
  if ((answer == PollAnswer::cancel || !open) && !sending && !closing) {
    p.closing_since = now;
    ctx.request_repaint();
  }
}

// A draft that already exists is kept together with its own chat id, even if another chat is open
// now. Reopening during the fade clears closing_since, which brings the window back with the same
// draft. Nothing happens without an open chat or while a send is pending.
void MessengerApp::open_poll() {
  if (!current_chat_id || polls.pending_send) return;
  if (!polls.draft) {
    polls.draft.emplace();
    polls.draft->chat_id = *current_chat_id;
  }
  polls.error.reset();
  polls.closing_since.reset();
  surfaces.attachment_menu = false;
}

void MessengerApp::send_poll() {
  if (!polls.draft) return;
  // Encoded here, on the interface thread, so the worker gets a finished text and doesn't touch
  // the draft.
  std::string text = polls.draft->definition(now_unix()).encode();
  auto [sender, receiver] = common::channel::Channel<poll_ui::SendResult>::unbounded();
  // The presence of the receiver is what marks a send as running. It is stored before the worker
  // starts, so a second click can't get past the check in poll_window.
  polls.pending_send.emplace(std::move(receiver));
  polls.error.reset();
  // Shared ownership lets the closure be copied, and the sender lives until the last copy of the
  // body is gone.
  auto shared = std::make_shared<common::channel::Sender<poll_ui::SendResult>>(std::move(sender));
  auto body =
      [sender = std::move(shared), target = screens::account_guard::target_of(*this, polls.account),
       chat = polls.draft->chat_id, text = std::move(text), done = worker_done()]() mutable {
        (void)sender->send(poll_ui::send_poll_text(target, chat, std::move(text)));
        // Called after the result is in the channel, so whatever it notifies can already find the
        // result there.
        done();
      };
  // A refused thread drops the body and its sender: the frame reads the job as lost.
  (void)start_worker(*this, std::move(body));
}

} // namespace app
