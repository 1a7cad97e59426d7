/*
 * Lets the user report a chat: a window walks down a tree of categories to a comment, sends the
 * report, and can list the reports already made. All of its state is one Report kept in the
 * context's temporary data, so the window exists exactly while that value does. Each frame show()
 * checks that the report still fits the app, collects a finished worker's result, draws one page,
 * and only then starts a new worker. Network and store work runs on that worker thread, which
 * shares nothing with the window but a locked slot.
 */
#include "screens/report_ui.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/crypto.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/encoding.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "screens/layer_window.hpp"
#include "screens/message_metadata.hpp"
#include "screens/security_page.hpp"
#include "screens/window_placement.hpp"
#include "ui/buttons.hpp"
#include "ui/input_frame.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"

namespace report_ui {

namespace {

using ui::toolkit::Color32;
using ui::toolkit::Context;
using ui::toolkit::Id;
using ui::toolkit::Ui;

// ---- the category tree ----------------------------------------------------------------------

constexpr std::array<Category, 2> child_abuse{{
    {"Сексуальное насилие", "Sexual abuse", {}},
    {"Физическое насилие", "Physical abuse", {}},
}};
constexpr std::array<Category, 8> violence{{
    {"Оскорбления или клевета", "Insults or defamation", {}},
    {"Изображение насилия, жестокости", "Depictions of violence or cruelty", {}},
    {"Крайняя жестокость, расчленение", "Extreme violence or dismemberment", {}},
    {"Пропаганда ненависти", "Promotion of hatred", {}},
    {"Призывы к насилию", "Incitement to violence", {}},
    {"Организованная преступность", "Organized crime", {}},
    {"Терроризм", "Terrorism", {}},
    {"Жестокое обращение с животными", "Animal abuse", {}},
}};
constexpr std::array<Category, 4> weapons{{
    {"Огнестрельное оружие, боеприпасы", "Firearms or ammunition", {}},
    {"Холодное оружие", "Bladed weapons", {}},
    {"Нелетальное оружие", "Non-lethal weapons", {}},
    {"Другое оружие", "Other weapons", {}},
}};
constexpr std::array<Category, 3> drugs{{
    {"Никотинсодержащая продукция", "Nicotine products", {}},
    {"Наркотики", "Drugs", {}},
    {"Другие психоактивные вещества", "Other psychoactive substances", {}},
}};
// Children are spans over the arrays above, so a table has to be defined before the one that
// refers to it. The arrays are static and never move, which lets a report keep its path as plain
// pointers to categories.
constexpr std::array<Category, 7> illegal_goods{{
    {"Оружие", "Weapons", weapons},
    {"Наркотики, психоактивные вещества", "Drugs and psychoactive substances", drugs},
    {"Подделка документов", "Document forgery", {}},
    {"Фальшивомонетничество", "Currency counterfeiting", {}},
    {"Вредоносное ПО, средства взлома", "Malware or hacking tools", {}},
    {"Контрафактные товары", "Counterfeit goods", {}},
    {"Другие товары и услуги", "Other goods and services", {}},
}};
// The child abuse table hangs here and at the top level. The path records the way taken, so the
// submitted text tells the two apart.
constexpr std::array<Category, 6> pornography{{
    {"Жестокое обращение с детьми", "Child abuse", child_abuse},
    {"Незаконные интимные услуги", "Illegal sexual services", {}},
    {"Жестокое обращение с животными", "Animal abuse", {}},
    {"Интимные изображения без согласия", "Non-consensual intimate imagery", {}},
    {"Порнографический контент", "Pornographic content", {}},
    {"Другие незаконные материалы", "Other illegal material", {}},
}};
constexpr std::array<Category, 5> personal_data{{
    {"Личные изображения", "Private images", {}},
    {"Номер телефона", "Phone number", {}},
    {"Адрес", "Address", {}},
    {"Украденные учётные и др. данные", "Stolen credentials or other data", {}},
    {"Другие личные данные", "Other personal data", {}},
}};
constexpr std::array<Category, 4> fraud{{
    {"Выдача себя за другое лицо", "Impersonation", {}},
    {"Ложные финансовые обещания", "False financial promises", {}},
    {"Вредоносное ПО, фишинг", "Malware or phishing", {}},
    {"Сомнительный продавец, товар, услуга", "Suspicious seller, goods or service", {}},
}};
constexpr std::array<Category, 9> top_level{{
    {"Жестокое обращение с детьми", "Child abuse", child_abuse},
    {"Насилие", "Violence", violence},
    {"Незаконные товары и услуги", "Illegal goods and services", illegal_goods},
    {"Порнографические материалы", "Pornographic material", pornography},
    {"Слив персональных данных", "Disclosure of personal data", personal_data},
    {"Мошенничество", "Fraud", fraud},
    {"Нарушение авторских прав", "Copyright infringement", {}},
    {"Спам", "Spam", {}},
    {"Другое", "Other", {}},
}};

constexpr std::string_view path_separator = " \u203A ";
constexpr float window_width = 380.0f;
constexpr float list_max_height = 290.0f;
constexpr float text_size = 13.0f;
constexpr Color32 error_colour = Color32::from_rgb(255, 0, 0);

// One fixed key, so there is at most one report per context.
Id report_slot() { return Id::from_text("report-chat-window"); }

// ---- the worker -----------------------------------------------------------------------------

struct Job {
  // A job holds its own copies of everything it needs, so the worker thread reads neither the app
  // nor the report.
  std::optional<std::filesystem::path> store_path; // none: the default store
  client_core::protocol::server_endpoint::ServerEndpoint endpoint;
  int64_t reporter_id = 0;
  // Selects the request: true submits `body` for the chat, false fetches the reporter's history
  // and leaves the chat id and body unused.
  bool submission = false;
  std::string chat_remote_id;
  client_core::protocol::reports::Report body;
};

// The alternative matters as much as the text: take_result looks at which one it holds to tell a
// failed submission from a failed history request.
WorkerResult failed(bool submission, std::string text) {
  if (submission) return Submitted(std::unexpected(std::move(text)));
  return History(std::unexpected(std::move(text)));
}

// Runs on the worker thread with a store and a core of its own, opened for this one request. A
// failure at any step ends the job with an error of the kind that was asked for.
WorkerResult run(const Job &job) {
  auto store = job.store_path ? client_core::storage::SqliteStore::open(*job.store_path)
                              : client_core::storage::SqliteStore::open_default();
  if (!store) return failed(job.submission, store.error().message());
  client_core::service::ClientCore core(std::move(*store), job.endpoint);
  auto token = core.report_auth_token(job.reporter_id);
  if (!token) return failed(job.submission, token.error().to_string());
  // The two calls return different types, so each is wrapped in WorkerResult to give the
  // conditional a common one.
  WorkerResult result =
      job.submission
          ? WorkerResult(core.endpoint().submit_report(*token, job.chat_remote_id, job.body))
          : WorkerResult(core.endpoint().my_reports(*token));
  // The token is needed only for the request, which has returned by now, so its memory is wiped
  // before the result goes back.
  client_core::crypto::wipe(*token);
  return result;
}

// Starts the worker for `report`; a thread the system refuses leaves no slot and says so.
void start(app::MessengerApp &app, Report &report, bool submission) {
  // An error from an earlier attempt would otherwise stay on show beside the spinner.
  report.error.reset();
  Job job{std::nullopt,
          client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default(),
          report.reporter_id,
          submission,
          report.chat_remote_id,
          {}};
  // With a core present the worker uses the same store file and server as the app; without one it
  // keeps the defaults set above.
  if (app.core) {
    job.store_path = app.core->store().path();
    job.endpoint = app.core->endpoint();
  }
  // The report id was made when the window opened, so a second try after a failure carries the
  // same id. The category path is sent as text in the interface's current language.
  if (submission)
    job.body = {report.report_id, category_text(report.category_path, app.english()),
                std::string(common::utf8::trim(report.comment))};
  // Owned by both the thread and the report. If the window closes first, the worker still has a
  // valid place to write to.
  auto slot = std::make_shared<Slot>();
  const bool started =
      app::start_worker(app, [job = std::move(job), slot, done = app.worker_done()] {
        WorkerResult result = run(job);
        {
          // The lock is released before done() is called, so whoever that wakes finds the result
          // in place and the lock free.
          std::lock_guard guard(slot->lock);
          slot->result = std::move(result);
        }
        done();
      });
  // The slot is stored only once a thread really runs. A slot without a worker would never be
  // filled, and the spinner would turn for ever.
  if (started)
    report.worker = std::move(slot);
  else
    report.error = app.tr("Не удалось запустить задачу жалобы.", "The report job could not start.");
}

// A finished worker's result into the report; the slot goes with it.
void take_result(Report &report) {
  if (!report.worker) return;
  // The result is moved out under the lock and handled after its release. An empty one means that
  // the worker is still busy, so the slot is kept for a later frame.
  std::optional<WorkerResult> result;
  {
    std::lock_guard guard(report.worker->lock);
    result = std::move(report.worker->result);
  }
  if (!result) return;
  // With the slot gone show() draws the pages again. A failed submission leaves the category path
  // and the comment as they were, so the user can simply press submit again.
  report.worker.reset();
  if (auto *submitted = std::get_if<Submitted>(&*result)) {
    if (*submitted)
      report.notice = std::move(**submitted);
    else
      report.error = std::move(submitted->error());
  } else if (auto *history = std::get_if<History>(&*result)) {
    if (*history)
      report.history = std::move(**history);
    else
      report.error = std::move(history->error());
  }
}

// Fails when the chat has left the list, is a system chat, or the active profile is no longer the
// one that opened the report. A profile without a public id compares unequal to any reporter.
bool still_valid(const app::MessengerApp &app, const Report &report) {
  const auto chat = std::ranges::find(app.chats, report.chat_id, &client_core::models::Chat::id);
  return chat != app.chats.end() && !chat->is_system && app.active_profile &&
         app.active_profile->public_user_id == report.reporter_id;
}

// ---- the pages ------------------------------------------------------------------------------

struct Asked {
  // The pages only note what was asked for. show() acts on it after drawing, so a worker never
  // starts halfway through a page.
  bool submit = false;
  bool history = false;
};

void line(Ui &ui, std::string_view text, Color32 colour = screens::auth::ink) {
  screens::auth::text_line(ui, text, text_size, colour);
}

bool button(Ui &ui, std::string_view label, bool enabled, std::string_view id) {
  return buttons::text_button(ui, label, enabled, id).clicked;
}

// Shows one of three stages: the confirmation once a notice is held, the category list while the
// path can go deeper, or the comment field. Most branches that change the stage return at once, so
// the rest of the frame is not drawn from a mixture of old and new state.
void form_page(Ui &ui, app::MessengerApp &app, Report &report, Asked &asked) {
  Context &ctx = ui.ctx();
  if (report.notice) {
    line(ui, app.tr("Жалоба отправлена модераторам", "Report sent to moderators"));
    line(ui, *report.notice, screens::auth::muted);
    if (button(ui, app.tr("Мои жалобы", "My reports"), true, "reports-history")) {
      report.history_open = true;
      asked.history = true;
    }
    return;
  }
  // Offered only before the first category is chosen; deeper down, the Back button takes its
  // place.
  if (report.category_path.empty() &&
      button(ui, app.tr("Мои жалобы", "My reports"), true, "reports-history")) {
    report.history_open = true;
    asked.history = true;
    return;
  }
  if (!report.category_path.empty()) {
    std::string shown;
    for (const Category *c : report.category_path) {
      if (!shown.empty()) shown += path_separator;
      shown += app.tr(c->ru, c->en);
    }
    line(ui, shown, screens::auth::muted);
    if (button(ui, app.tr("Назад", "Back"), true, "report-back")) {
      report.category_path.pop_back();
      return;
    }
  }
  // An empty list of choices means that the path ends in a leaf. Fraud offers four entries, and
  // picking any of them leaves none, so the next frame shows the comment field.
  const std::span<const Category> choices = offered(report.category_path);
  if (!choices.empty()) {
    // The choice is remembered and added to the path after the list has been drawn, so a frame
    // goes down one level at most and the path does not change under the loop.
    const Category *picked = nullptr;
    ui::toolkit::Frame frame;
    frame.inner_margin = ui::toolkit::Margin::same(4.0f);
    frame.show(ui, [&](Ui &framed) {
      // Each level is a list of its own, shown from its top.
      ui::toolkit::ScrollArea::vertical()
          .id_salt("report-categories-" + std::to_string(report.category_path.size()))
          .max_height(list_max_height)
          .show(framed, [&](Ui &list) {
            list.style_mut().spacing.item_spacing.y = 0.0f;
            for (std::size_t i = 0; i < choices.size(); ++i) {
              const Category &c = choices[i];
              // The icon tells the user whether a row ends the choice or opens another level.
              const auto row = menu_rows::menu_action_ex(
                  list, c.children.empty() ? menu_rows::AppIcon::report : menu_rows::AppIcon::files,
                  app.tr(c.ru, c.en), false, false, false);
              if (ui::probe::recording(ctx))
                ui::probe::record(ctx, "report-category#" + std::to_string(i), row);
              if (row.clicked) picked = &c;
            }
          });
    });
    if (picked) report.category_path.push_back(picked);
    return;
  }
  line(ui, app.tr("Подробно опишите причину жалобы", "Describe the reason for the report"));
  ui::toolkit::PlainBuffer buffer(report.comment);
  auto edit = ui::toolkit::TextEdit::multi_line(buffer)
                  .id(Id::from_text("report-comment"))
                  .desired_rows(4)
                  .char_limit(comment_limit)
                  .desired_width(
                      std::max(ui.available_size().x - 2 * screens::input_frame::kMarginX, 1.0f));
  const auto field = screens::input_frame::unified_text_edit(ui, edit);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "report-comment", field);
  // The first check greys the button out; the second guards the submission itself against a click
  // on a comment that is not allowed.
  if (button(ui, app.tr("Отправить", "Submit report"), comment_allowed(report.comment),
             "report-finish") &&
      comment_allowed(report.comment))
    asked.submit = true;
}

// The translated text is stored in `held` and the result is a view of it, so it is valid only
// until the next call with the same string.
std::string_view status_text(app::MessengerApp &app, std::string_view status, std::string &held) {
  switch (status_label(status)) {
  case StatusLabel::reviewed:
    held = app.tr("Рассмотрена", "Reviewed");
    break;
  case StatusLabel::dismissed:
    held = app.tr("Отклонена", "Dismissed");
    break;
  case StatusLabel::pending:
    held = app.tr("На рассмотрении", "Pending review");
    break;
  }
  return held;
}

void history_page(Ui &ui, app::MessengerApp &app, Report &report, Asked &asked) {
  ui.horizontal([&](Ui &row) {
    // Leaving the history also clears the error, which would otherwise appear above the form.
    if (button(row, app.tr("Назад", "Back"), true, "reports-history-back")) {
      report.history_open = false;
      report.error.reset();
    }
    if (button(row, app.tr("Обновить", "Refresh"), true, "reports-history-refresh"))
      asked.history = true;
  });
  // Back may have been pressed just above; the list is then skipped for the rest of this frame.
  if (!report.history_open) return;
  // After a failed request an empty list does not prove that there are no reports, so the line is
  // held back while an error is shown.
  if (report.history.empty() && !report.error)
    line(ui, app.tr("Жалоб пока нет", "No reports yet"), screens::auth::muted);
  ui::toolkit::ScrollArea::vertical()
      .id_salt("reports-history-list")
      .max_height(list_max_height)
      .show(ui, [&](Ui &list) {
        std::string status;
        for (const ReportReceipt &r : report.history) {
          line(list, screens::message_metadata::message_date_label(r.created_at, app.english()) +
                         " \u00B7 " + std::string(status_text(app, r.status, status)));
          line(list, r.category);
          line(list, r.id, screens::auth::muted);
          list.separator();
        }
      });
}

} // namespace

std::span<const Category> categories() { return top_level; }

std::string new_report_id() {
  std::array<uint8_t, 16> bytes{};
  client_core::crypto::random_bytes(bytes);
  // Sets the version and variant bits of a random (version 4) UUID and leaves the other bits
  // random: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return common::encoding::hex(bytes);
}

// Joins the names from the top down, so Fraud and then Malware or phishing give both names with
// the separator between them. An empty path gives an empty string.
std::string category_text(std::span<const Category *const> path, bool english) {
  std::string out;
  for (const Category *c : path) {
    if (!out.empty()) out += path_separator;
    out += english ? c->en : c->ru;
  }
  return out;
}

// An empty path offers the top level, otherwise the children of the last category. An empty result
// therefore means that the choice is complete.
std::span<const Category> offered(std::span<const Category *const> path) {
  return path.empty() ? categories() : path.back()->children;
}

// The limit is counted in characters, not bytes, so Cyrillic text gets the same length as Latin. A
// comment of exactly comment_limit characters passes. Outer spaces count here, although they are
// trimmed before sending.
bool comment_allowed(std::string_view comment) {
  return !common::utf8::is_blank(comment) && common::utf8::char_count(comment) <= comment_limit;
}

// Any status other than the two named ones, an unfamiliar one included, is shown as pending.
StatusLabel status_label(std::string_view status) {
  if (status == "resolved") return StatusLabel::reviewed;
  if (status == "dismissed") return StatusLabel::dismissed;
  return StatusLabel::pending;
}

// Does nothing unless the chat has a remote id and the active profile a public one, since the
// worker needs both. The ids are copied, so the report does not depend on `chat` afterwards. A
// report already open is replaced along with its draft.
void open(app::MessengerApp &app, Context &ctx, const client_core::models::Chat &chat) {
  if (!chat.remote_id || !app.active_profile || !app.active_profile->public_user_id) return;
  Report report;
  report.chat_remote_id = *chat.remote_id;
  report.report_id = new_report_id();
  report.chat_id = chat.id;
  report.reporter_id = *app.active_profile->public_user_id;
  ctx.insert_temp(report_slot(), std::move(report));
  ctx.request_repaint();
}

// Null while no report is open. The pointer leads into the context's own storage, so it must not
// be kept past the report's removal.
const Report *current(Context &ctx) { return ctx.get_temp<Report>(report_slot()); }

void show(Ui &ui, app::MessengerApp &app, double now) {
  Context &ctx = ui.ctx();
  Report *held = ctx.get_temp<Report>(report_slot());
  if (!held) return;
  // Has to come before everything else: the chat is looked up again below and used without a test
  // for the end of the list.
  if (!still_valid(app, *held)) {
    ctx.remove_temp<Report>(report_slot());
    ctx.request_repaint();
    return;
  }
  // Worked on where it is kept (the value behind the temporary data does not move).
  Report &report = *held;
  // Collected before drawing, so an answer appears in the same frame in which it is found.
  take_result(report);
  const auto chat = std::ranges::find(app.chats, report.chat_id, &client_core::models::Chat::id);
  const std::string &chat_title = chat->title;
  Asked asked;
  // Leaves 24 points of the screen free: 380 on a wide screen, 276 on one 300 wide, and never less
  // than 1.
  const float width = std::max(std::min(window_width, ctx.screen_rect().width() - 24.0f), 1.0f);
  const std::string title = app.tr("Пожаловаться на чат", "Report chat");
  const bool open = screens::window_layer::show_layer_window(
      ctx, {.key = "report-chat", .title = title, .width = width, .max_width = width},
      [&](Ui &inner) {
        inner.style_mut().spacing.item_spacing.y = 6.0f;
        screens::auth::text_line(inner, chat_title, 15.0f, screens::auth::ink);
        if (report.error) line(inner, *report.error, error_colour);
        // While a request runs neither page is drawn, so the report cannot be edited or sent a
        // second time. An error or a confirmation appears once the slot is gone.
        if (report.worker) {
          inner.horizontal([&](Ui &row) {
            screens::security_page::spinner(row, now);
            line(row, app.tr("Связываемся с сервером…", "Contacting the server…"),
                 screens::auth::muted);
          });
        } else if (report.history_open) {
          history_page(inner, app, report, asked);
        } else {
          form_page(inner, app, report, asked);
        }
      });
  screens::window_placement::centre_once_measured(ctx, "report-chat");
  if (ui::probe::recording(ctx))
    if (const auto *area = ctx.area_state(Id::from_text("report-chat")))
      ui::probe::record(ctx, "report-chat-window", Id::from_text("report-chat"), area->rect(), true,
                        false);
  // Removing the value ends the life of `report`, so the function must return here. A request made
  // in the same frame as the close is dropped with it.
  if (!open) {
    // A running worker's answer is dropped with the slot's last reader.
    ctx.remove_temp<Report>(report_slot());
    ctx.request_repaint();
    return;
  }
  // The pages are drawn only without a worker, so a running one is not replaced here.
  if (asked.submit || asked.history) start(app, report, asked.submit);
  // These repaints also bring take_result round about ten times a second while the request runs.
  if (report.worker) ctx.request_repaint_after(0.1); // the spinner turns
}

} // namespace report_ui

namespace app {

void MessengerApp::report_window(ui::toolkit::Ui &ui, double now) {
  report_ui::show(ui, *this, now);
}

} // namespace app
