#!/usr/bin/python3
"""Checks of one chat export folder, run by the export's tests.

structure FOLDER      the page parsed with the standard library's HTML parser: allowed tags only,
                      one script "app.js", no event handler, every link inside files/ and there,
                      and the line layout (four spaces a level, the fixed head and tail).
browser FOLDER SHOTS  the page in headless Chromium through Selenium: no injected script ran, the
                      pictures load, the search and the bottom button work; screenshots light,
                      dark and 600 pixels wide into SHOTS. Exit 77 when no browser is installed.
"""
import html.parser
import os
import re
import sys
import urllib.parse

ALLOWED = {"html", "head", "meta", "title", "link", "body", "header", "div", "span", "h1", "p",
           "input", "main", "article", "time", "a", "img", "video", "audio", "strong", "details",
           "summary", "br", "button", "script"}
LINK = re.compile(r"^files/[A-Za-z0-9._%-]+$")


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.links, self.scripts, self.stack = [], [], [], []
        self.script_text = ""

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if tag not in ALLOWED:
            fail("tag <%s>" % tag)
        for name, value in attrs:
            if name.startswith("on") or name in ("style", "srcdoc", "http-equiv", "formaction"):
                fail("attribute %s on <%s>" % (name, tag))
            if name in ("href", "src"):
                self.links.append(value)
        if tag == "script":
            self.scripts.append(dict(attrs))
        self.stack.append(tag)

    def handle_endtag(self, tag):
        if self.stack and self.stack[-1] == tag:
            self.stack.pop()

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "script":
            self.script_text += data


HEAD = [
    "<!doctype html>",
    '<html lang="en">',
    "<head>",
    '    <meta charset="utf-8">',
    '    <meta name="viewport" content="width=device-width, initial-scale=1">',
]
TAIL = [
    "    </main>",
    '    <button id="to-bottom" aria-label="Go to latest message">\u2193</button>',
    '    <script src="app.js"></script>',
    "</body>",
    "</html>",
]


def structure(folder):
    with open(os.path.join(folder, "index.html"), "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")  # fails on invalid UTF-8
    if not text.endswith("\n") or "\r" in text:
        fail("lines must end with a line feed only")
    lines = text[:-1].split("\n")
    if lines[:5] != HEAD or lines[-5:] != TAIL:
        fail("head or tail lines differ")
    if not re.fullmatch(r"    <title>.* \u2014 Velmora</title>", lines[5]):
        fail("title line: " + lines[5])
    for number, line in enumerate(lines, 1):
        indent = len(line) - len(line.lstrip(" "))
        if indent % 4 or line.strip() == "":
            fail("line %d: indent %d" % (number, indent))
    page = Page()
    page.feed(text)
    page.close()
    if len(page.scripts) != 1 or page.scripts[0].get("src") != "app.js" or page.script_text:
        fail("scripts: %r" % page.scripts)
    files = os.path.realpath(os.path.join(folder, "files"))
    for link in page.links:
        if link in ("style.css", "app.js"):
            continue
        if not LINK.match(link):
            fail("link " + link)
        target = os.path.realpath(os.path.join(folder, urllib.parse.unquote(link)))
        if os.path.dirname(target) != files or not os.path.isfile(target):
            fail("link target " + target)
    articles = [a for t, a in page.tags if t == "article"]
    count = re.search(r"<p>(\d+) messages</p>", text)
    if not count or int(count.group(1)) != len(articles):
        fail("header count and articles differ")
    print("structure ok: %d articles, %d links" % (len(articles), len(page.links)))


def browser(folder, shots):
    try:
        from selenium import webdriver
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        sys.exit(77)
    if not os.path.exists("/usr/bin/chromium") or not os.path.exists("/usr/bin/chromedriver"):
        print("SKIP: chromium is not installed")
        sys.exit(77)
    import tempfile
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp()
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--user-data-dir=" + profile, "--window-size=1000,900"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    wait = WebDriverWait(driver, 30)
    try:
        url = "file://" + urllib.parse.quote(os.path.join(os.path.realpath(folder), "index.html"))
        driver.get(url)
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        wait.until(lambda d: d.execute_script("return !!document.querySelector('p[role=status]')"))
        if driver.execute_script("return typeof window.__pwned") != "undefined":
            fail("an injected script ran")
        if driver.execute_script("return document.scripts.length") != 1:
            fail("script count")
        images = driver.execute_script("return document.images.length")
        for i in range(images):
            driver.execute_script("document.images[%d].scrollIntoView()" % i)
            wait.until(lambda d: d.execute_script("return document.images[%d].complete" % i))
            if driver.execute_script("return document.images[%d].naturalWidth" % i) <= 0:
                fail("image %d did not load" % i)
        driver.execute_script("window.scrollTo(0, 0)")

        def visible_articles():
            return driver.execute_script(
                "return Array.from(document.querySelectorAll('.message')).filter(a => !a.hidden)"
                ".map(a => a.getAttribute('data-search'))")

        def visible_separators():
            return driver.execute_script(
                "return Array.from(document.querySelectorAll('.date-separator'))"
                ".filter(s => !s.hidden).length")

        def status_hidden():
            return driver.execute_script("return document.querySelector('p[role=status]').hidden")

        search = driver.find_element(By.ID, "search")
        total = len(visible_articles())
        word = os.environ.get("EXPORT_SEARCH_WORD", "")
        if word:
            search.send_keys(word.upper())  # any case matches
            shown = visible_articles()
            if not shown or len(shown) == total:
                fail("search for %s showed %d of %d" % (word, len(shown), total))
            if visible_separators() > len(shown):
                fail("empty date separators stay")
            if not status_hidden():
                fail("status shown with matches")
            search.clear()
            search.send_keys("zzzz-no-such-words")
            if visible_articles() or visible_separators() or status_hidden():
                fail("a query without matches")
            driver.execute_script("arguments[0].value=''; arguments[0].dispatchEvent("
                                  "new Event('input'))", search)
            if len(visible_articles()) != total:
                fail("clearing the search")
        # The button to the latest message: hidden near the end, shown above it.
        scrollable = driver.execute_script(
            "return document.documentElement.scrollHeight - window.innerHeight")
        if scrollable > 300:
            driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
            wait.until(lambda d: d.execute_script("return document.getElementById('to-bottom').hidden"))
            driver.execute_script("window.scrollBy(0, -250)")
            wait.until(lambda d: not d.execute_script(
                "return document.getElementById('to-bottom').hidden"))
        title = driver.title
        # A copied page that would run script is only text now.
        for link in driver.execute_script(
                "return Array.from(document.querySelectorAll('a.file-card')).map(a => a.href)"):
            if re.search(r"\.(x?html?|svgz?|xml)$", link, re.I):
                fail("a document is linked as itself: " + link)
        os.makedirs(shots, exist_ok=True)
        driver.execute_script("window.scrollTo(0, 0)")
        driver.save_screenshot(os.path.join(shots, "export-light.png"))
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                               {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        driver.save_screenshot(os.path.join(shots, "export-dark.png"))
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                               {"features": [{"name": "prefers-color-scheme", "value": "light"}]})
        driver.set_window_size(600, 900)
        driver.save_screenshot(os.path.join(shots, "export-600.png"))
        if driver.title != title:
            fail("title changed")
    finally:
        driver.quit()
    print("browser ok")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "structure":
        structure(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "browser":
        structure(sys.argv[2])
        browser(sys.argv[2], sys.argv[3])
    else:
        print(__doc__)
        sys.exit(2)
