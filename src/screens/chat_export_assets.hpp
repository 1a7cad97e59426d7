// The two fixed files of every chat export beside its "index.html": the page's style (light and
// dark, with a narrow-screen layout) and its one script (search and the button to the latest
// message). Only the export includes this.
#pragma once

#include <string_view>

namespace chat_export::assets {

// The selectors are tied to the ids and classes that the page and "app.js" use, so a rename must
// be made in all of them. The `[hidden]` rule needs its `!important`: `.message` and
// `.date-separator` set `display: flex`, which would otherwise beat the browser's own rule for the
// attribute and keep filtered messages on screen. The header's side padding lines its content up
// with the 880px history column: a 1280px view gives (1280 - 880) / 2 = 200px. The two media
// blocks stay last, since they override earlier rules of equal specificity by order alone.
inline constexpr std::string_view style_css = R"CSS(
:root {
    color-scheme: light dark;
    font-family: Inter, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
    background: #dcecff;
    color: #102033;
}
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body {
    margin: 0;
    min-height: 100vh;
    background: radial-gradient(circle at 15% 0, #f7fbff 0, transparent 36%),
        linear-gradient(145deg, #cadff7, #eef7ff 48%, #c8def8);
    background-attachment: fixed;
}
header {
    position: sticky;
    top: 0;
    z-index: 3;
    display: flex;
    align-items: center;
    justify-content: space-between;
    gap: 24px;
    padding: 20px max(24px, calc((100vw - 880px) / 2));
    background: #f8fcffe0;
    backdrop-filter: blur(28px) saturate(1.25);
    -webkit-backdrop-filter: blur(28px) saturate(1.25);
    border-bottom: 1px solid #ffffffcc;
    box-shadow: 0 12px 34px #38638b1f;
}
h1 { margin: 2px 0 0; font-size: 22px; }
header p, .eyebrow { margin: 2px 0; color: #60768d; font-size: 12px; }
.eyebrow { text-transform: uppercase; letter-spacing: 0.12em; }
#search {
    width: min(320px, 38vw);
    padding: 11px 15px;
    border: 1px solid #8fb2d766;
    border-radius: 14px;
    background: #fff9;
    color: #17314d;
    outline: none;
}
#history { width: min(880px, calc(100% - 30px)); margin: 0 auto; padding: 28px 0 80px; }
.date-separator { display: flex; justify-content: center; margin: 22px 0 14px; }
.date-separator span {
    padding: 6px 12px;
    border-radius: 999px;
    background: #f9fcffe0;
    color: #60778d;
    font-size: 12px;
    box-shadow: 0 6px 20px #456b8f20;
    backdrop-filter: blur(16px);
    -webkit-backdrop-filter: blur(16px);
}
.message { display: flex; margin: 7px 0; }
.message.outgoing { justify-content: flex-end; }
.bubble {
    width: fit-content;
    max-width: min(680px, 82%);
    padding: 10px 13px 7px;
    border: 1px solid #fff9;
    border-radius: 18px 18px 18px 6px;
    background: #fbfdffe6;
    box-shadow: 0 8px 24px #385d7d1a;
    backdrop-filter: blur(18px) saturate(1.15);
    -webkit-backdrop-filter: blur(18px) saturate(1.15);
}
.outgoing .bubble { border-radius: 18px 18px 6px; background: #d9effff0; }
.author { margin-bottom: 4px; color: #2584cc; font-size: 13px; font-weight: 700; }
.message-text { margin: 0; line-height: 1.42; overflow-wrap: anywhere; }
.meta {
    display: flex;
    justify-content: flex-end;
    gap: 7px;
    margin-top: 4px;
    color: #6b8298;
    font-size: 10px;
}
.edited { font-style: italic; }
.media {
    display: block;
    max-width: 100%;
    max-height: 540px;
    margin-top: 8px;
    border-radius: 12px;
    overflow: hidden;
}
.media img, .media video, video.media {
    display: block;
    max-width: 100%;
    max-height: 540px;
    border-radius: 12px;
}
.file-card {
    display: flex;
    flex-direction: column;
    gap: 3px;
    margin-top: 8px;
    padding: 10px;
    border-radius: 12px;
    background: #ffffff8c;
    color: inherit;
    text-decoration: none;
    overflow-wrap: anywhere;
}
.file-card audio { max-width: 100%; }
.file-card span { color: #657c92; font-size: 11px; }
.unavailable { opacity: 0.62; }
.deleted { margin: 0; color: #73879a; font-style: italic; }
#to-bottom {
    position: fixed;
    right: 22px;
    bottom: 22px;
    width: 44px;
    height: 44px;
    border: 1px solid #fff9;
    border-radius: 50%;
    background: #238ee5;
    color: #fff;
    font-size: 20px;
    box-shadow: 0 10px 28px #23679c50;
    cursor: pointer;
}
@media (max-width: 620px) {
    header { align-items: flex-start; flex-direction: column; padding: 16px; }
    #search { width: 100%; }
    .bubble { max-width: 91%; }
}
@media (prefers-color-scheme: dark) {
    :root { background: #0c1520; color: #edf6ff; }
    body {
        background: radial-gradient(circle at 15% 0, #243a52 0, transparent 38%),
            linear-gradient(145deg, #0b1520, #132438 52%, #101d2a);
        background-attachment: fixed;
    }
    header { background: #111d2cdd; border-bottom-color: #ffffff20; }
    .eyebrow, header p { color: #9db1c5; }
    #search { background: #17283bd9; color: #eff8ff; border-color: #ffffff26; }
    .bubble { background: #17283be8; border-color: #ffffff20; box-shadow: 0 10px 30px #0005; }
    .outgoing .bubble { background: #173b58ed; }
    .date-separator span { background: #142538df; color: #aac0d5; }
    .file-card { background: #ffffff0f; }
    .meta, .file-card span { color: #9db3c7; }
}
)CSS";

// `start` waits for the parsed page and needs the elements "search", "history" and "to-bottom".
// `filter` looks for the trimmed, lower-cased query as a substring of `data-search` plus the
// visible text. Messages are settled before separators, because a separator stays only if a
// sibling message before the next separator is still shown; both must therefore be siblings.
// Filtering changes the page height, so it ends in `checkBottom`: height 5000, window 800 and
// scroll 4150 leave 50, under 100, and the button hides. The observer repeats that check when
// late-loading media resize the history.
inline constexpr std::string_view app_js = R"JS(
(function () {
    "use strict";
    function start() {
        var search = document.getElementById("search");
        var history = document.getElementById("history");
        var articles = Array.prototype.slice.call(document.querySelectorAll(".message"));
        var bottom = document.getElementById("to-bottom");
        var separators = Array.prototype.slice.call(document.querySelectorAll(".date-separator"));
        var status = document.createElement("p");
        status.setAttribute("role", "status");
        status.hidden = true;
        status.textContent = "No matching messages / Сообщения не найдены";
        history.appendChild(status);

        function checkBottom() {
            var page = document.documentElement.scrollHeight;
            var distance = page - window.innerHeight - window.scrollY;
            bottom.hidden = distance < 100;
        }

        function filter() {
            var query = search.value.trim().toLocaleLowerCase();
            var visible = 0;
            articles.forEach(function (article) {
                var text = (article.getAttribute("data-search") || "") + " " + article.textContent;
                var shown = query === "" || text.toLocaleLowerCase().indexOf(query) !== -1;
                article.hidden = !shown;
                if (shown) visible += 1;
            });
            separators.forEach(function (separator) {
                var any = false;
                for (var next = separator.nextElementSibling; next; next = next.nextElementSibling) {
                    if (next.classList.contains("date-separator")) break;
                    if (next.classList.contains("message") && !next.hidden) {
                        any = true;
                        break;
                    }
                }
                separator.hidden = !any;
            });
            status.hidden = visible !== 0;
            checkBottom();
        }

        search.addEventListener("input", filter);
        window.addEventListener("scroll", checkBottom, { passive: true });
        window.addEventListener("resize", checkBottom);
        if (typeof ResizeObserver === "function") new ResizeObserver(checkBottom).observe(history);
        bottom.addEventListener("click", function () {
            window.scrollTo({ top: document.documentElement.scrollHeight, behavior: "smooth" });
        });
        checkBottom();
    }
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
})();
)JS";

} // namespace chat_export::assets
