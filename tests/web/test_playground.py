#!/usr/bin/env python3
"""Browser test of the web playground.

Loads build/web/index.html in headless Chromium and checks, on a table of
sources (gcc's torture programs among them when the suite is at hand), that the
page's output equals byte for byte what qel-format writes (tidy mode, the
options given as its flags) and what qel-beautifier writes when driven through
its dialogue (dialogue mode). Every option is set through the page's own
controls. Also checks the error message, the field limits, copy and download,
labels, the stacked narrow layout and that no request goes out after the load,
and saves a screenshot with comments on.

  test_playground.py --page INDEX.html --format QEL_FORMAT --beautifier QEL_BEAUTIFIER
                     [--screenshot PNG] [--torture-dir DIR]
"""

import argparse
import atexit
import functools
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

ARGS = None

# Hand-written sources: each exercises a rule the passes or the settled form care about.
SOURCES = [
    ("sample loop", "#include <stdio.h>\nint main()\n{\n    int i;\n"
     "    for (i = 0; i < 3; i++) printf(\"%d \", i);\n"
     "    if (i > 2) puts(\"far\"); else puts(\"near\");\n    return 0;\n}\n"),
    ("one line", "int f(int x){if(x)return 1;else return 2;}\n"),
    ("no final line feed", "int g(void) { while (1) break; return 0; }"),
    ("switch and do", "void h(int n) { switch (n) { case 1: n++; break; default: break; }\n"
     "do n--; while (n > 0); }\n"),
    ("comments and strings", "/* a; b; { } */\nconst char *s = \"{;}\"; // if (x) y();\n"
     "char c = '{';\nint k(void) { return s[0] == c; }\n"),
    ("preprocessor", "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n#if 1\nint m = MAX(1, 2);\n"
     "#else\nint m = 0;\n#endif\n"),
    ("continued macro", "#define SWAP(a, b) do { int t = a; \\\n  a = b; b = t; } while (0)\n"
     "void s(int *p) { for (;;) SWAP(p[0], p[1]); }\n"),
    ("trailing blanks", "int a;   \n\tint b;\t\n\n\nint c;  "),
    ("cr lf", "int f(void)\r\n{\r\n  if (1) return 2;\r\n  return 3;\r\n}\r\n"),
    ("non-ascii", "/* caf\u00e9, \u00fcber, \u65e5\u672c */\nconst char *u = \"\u00e9\";\n"
     "int e(void) { if (u[0]) return 1; return 0; }\n"),
    ("empty", ""),
    # A quote that a line feed ends: the dialogue's check refuses it and writes the source
    # as it was; the tidy form keeps the line break and takes it.
    ("refused", "int a;\nchar *s = \"abc\nint x;\n"),
]

# Fields that fill every limit's corner: a "*/" that must not end the comment,
# and a field exactly at its limit.
FIELDS = {
    "author": "Maintainer */ Smith",
    "description": "Counts to three; " + "d" * (180 - len("Counts to three; ")),
    "date": "2026-12-25 08:00",
    "feature": "Loop demo",
}
FIELD_FLAGS = {"author": "--author", "description": "--description", "date": "--date",
               "feature": "--feature"}
LIMITS = {"author": 50, "description": 180, "date": 16, "feature": 180}

# The option sets every source is formatted under: (name, mode, comments, fields).
OPTION_SETS = [
    ("tidy", "tidy", False, {}),
    ("tidy, comments", "tidy", True, {}),
    ("tidy, comments, signature", "tidy", True, FIELDS),
    ("tidy, comments, author only", "tidy", True, {"author": "Only Author"}),
    ("dialogue", "dialogue", False, {}),
    ("dialogue, comments", "dialogue", True, {}),
    ("dialogue, comments, signature", "dialogue", True, FIELDS),
]

# Torture programs taken from the suite when it is at hand (a spread of sizes and styles).
TORTURE_NAMES = [
    "20000113-1.c", "20000412-2.c", "20010904-1.c", "920501-1.c", "930513-1.c",
    "960218-1.c", "980526-1.c", "builtin-constant.c", "loop-2.c", "pr19449.c",
    "pr23135.c", "pr38051.c", "strct-stdarg-1.c", "va-arg-1.c", "nestfunc-1.c",
]


def visible(data: bytes) -> str:
    """Bytes with blanks, tabs, CRs and line feeds made visible, for failure messages."""
    text = data.decode("utf-8", "replace")
    return (text.replace(" ", "\u00b7").replace("\t", "\u2192").replace("\r", "\u240d")
            .replace("\n", "\u21b5\n"))


def run_format(source: bytes, comments: bool, fields: dict):
    """qel-format on standard input, with the flags the page's options stand for."""
    command = [ARGS.format]
    if comments:
        command.append("--comments")
        command += [f"{FIELD_FLAGS[name]}={value}" for name, value in fields.items()]
    done = subprocess.run(command, input=source, capture_output=True, timeout=60)
    return done.returncode, done.stdout


def run_dialogue(source: bytes, comments: bool, fields: dict) -> bytes:
    """qel-beautifier in a scratch folder, answering its dialogue on standard input."""
    with tempfile.TemporaryDirectory(prefix="qel-web-") as folder:
        pathlib.Path(folder, "in.c").write_bytes(source)
        answers = "in.c\nout.c\nn\n"
        if not comments:
            answers += "n\n"
        elif not fields:
            answers += "y\nn\n"
        else:
            answers += "y\ny\n" + "".join(fields.get(name, "") + "\n" for name in
                                          ("author", "description", "date", "feature"))
        done = subprocess.run([ARGS.beautifier], input=answers.encode(), cwd=folder,
                              capture_output=True, timeout=60)
        # A text its check refuses is copied unchanged, with status 1 and one line saying so.
        refused = done.returncode == 1 and done.stderr.endswith(b"; copied unchanged\n")
        if done.returncode != 0 and not refused:
            raise AssertionError(f"qel-beautifier failed ({done.returncode}): {done.stdout[-300:]!r}")
        return pathlib.Path(folder, "out.c").read_bytes()


def find_torture_dir():
    """The torture suite's execute folder: given, cached by the real-program check, or
    extracted from Debian's gcc-12-source; None when none of these is at hand."""
    if ARGS.torture_dir:
        return pathlib.Path(ARGS.torture_dir)
    candidates = []
    if os.environ.get("QEL_TORTURE_CACHE"):
        candidates.append(pathlib.Path(os.environ["QEL_TORTURE_CACHE"], "execute"))
    root = pathlib.Path(__file__).resolve().parents[2]
    candidates += sorted(root.glob("build/*/torture-cache/execute"))
    for candidate in candidates:
        if (candidate / TORTURE_NAMES[0]).is_file():
            return candidate
    tarballs = sorted(pathlib.Path("/usr/src").glob("gcc-*/gcc-*.tar.xz"))
    if not tarballs:
        return None
    target = pathlib.Path(tempfile.mkdtemp(prefix="qel-web-torture-"))
    atexit.register(shutil.rmtree, target, ignore_errors=True)
    wanted = {f"gcc.c-torture/execute/{name}" for name in TORTURE_NAMES}
    with tarfile.open(tarballs[0]) as archive:
        for member in archive:
            if any(member.name.endswith(w) for w in wanted) and member.isfile():
                data = archive.extractfile(member).read()
                (target / pathlib.PurePosixPath(member.name).name).write_bytes(data)
    return target if any(target.iterdir()) else None


def torture_sources():
    folder = find_torture_dir()
    if folder is None:
        print("torture suite not at hand: its rows are skipped", file=sys.stderr)
        return []
    rows = []
    for name in TORTURE_NAMES:
        path = folder / name
        if not path.is_file():
            continue
        data = path.read_bytes()
        try:
            rows.append((f"torture {name}", data.decode("utf-8")))
        except UnicodeDecodeError:
            continue  # the page holds text; a file that is not UTF-8 cannot be pasted
    print(f"torture rows: {len(rows)} from {folder}", file=sys.stderr)
    return rows


def start_browser(width=1400, height=1000):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", f"--window-size={width},{height}",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_script_timeout(60)
    return driver


class Page:
    """The playground in a browser, driven through its controls."""

    def __init__(self, driver, url=None):
        self.driver = driver
        driver.get(url or pathlib.Path(ARGS.page).resolve().as_uri())
        self.output()  # the sample is formatted once the worker is up
        self.sample = driver.execute_script("return playground.source();")

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def output(self) -> str:
        return self.driver.execute_async_script("playground.output().then(arguments[0]);")

    def set_source(self, text: str):
        self.driver.execute_script("playground.setSource(arguments[0]);", text)

    def error(self) -> str:
        box = self.element("error")
        return "" if box.get_attribute("hidden") is not None else box.get_attribute("textContent")

    def type_into(self, element_id, text):
        box = self.element(element_id)
        if box.tag_name != "input":
            # The source editor: typing goes to whatever input it focuses.
            box.click()
            box = self.driver.switch_to.active_element
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.DELETE)
        if text:
            box.send_keys(text)

    def set_options(self, mode, comments, fields):
        box = self.element("comments")
        if box.is_selected() != comments:
            box.click()
        if comments:
            for name in LIMITS:
                if self.element(name).get_attribute("value") != fields.get(name, ""):
                    self.type_into(name, fields.get(name, ""))
        Select(self.element("mode")).select_by_value(mode)

    def requests(self):
        """Requests the browser sent since the last call (from the DevTools log)."""
        sent = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                sent.append(message["params"]["request"]["url"])
        return sent


class PlaygroundTest(unittest.TestCase):
    compared = 0  # rows whose output was compared with a tool's
    refused = 0   # tidy rows that qel-format refuses (the page must show its error)

    @classmethod
    def setUpClass(cls):
        cls.driver = start_browser()
        cls.page = Page(cls.driver)
        cls.page.requests()  # what the load itself fetched

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def check_row(self, name, text, option_set):
        label, mode, comments, fields = option_set
        page = self.page
        page.set_options(mode, comments, fields)
        before = page.output()
        page.set_source(text)
        got = page.output()
        got_bytes = got.encode("utf-8")
        source = text.encode("utf-8")
        if mode == "tidy":
            status, want = run_format(source, comments, fields)
            if status != 0:
                # qel-format refuses it: the page says so and keeps the last good text.
                self.assertNotEqual(page.error(), "", f"{name} / {label}: no error shown")
                self.assertEqual(got, before, f"{name} / {label}: output changed on error")
                PlaygroundTest.refused += 1
                return
        else:
            want = run_dialogue(source, comments, fields)
        self.assertEqual(page.error(), "", f"{name} / {label}")
        PlaygroundTest.compared += 1
        if got_bytes != want:
            self.fail(f"{name} / {label}: page and tool differ\n--- page\n{visible(got_bytes)}"
                      f"\n--- tool\n{visible(want)}")

    def test_1_outputs_match_the_tools(self):
        rows = SOURCES + torture_sources()
        for option_set in OPTION_SETS:
            for name, text in rows:
                with self.subTest(source=name, options=option_set[0]):
                    self.check_row(name, text, option_set)
        print(f"\n{self.compared} rows equal to the tools' bytes, {self.refused} refused by "
              "qel-format and by the page alike", file=sys.stderr)
        self.assertGreater(self.compared, 0)

    def test_2_typed_source(self):
        page = self.page
        page.set_options("tidy", False, {})
        page.type_into("source", "int t(int x){if(x)return 1;return 0;}\n")
        got = page.output().encode("utf-8")
        status, want = run_format(b"int t(int x){if(x)return 1;return 0;}\n", False, {})
        self.assertEqual((status, got), (0, want))

    def test_3_error_keeps_the_last_good_text(self):
        page = self.page
        page.set_options("tidy", False, {})
        page.set_source("int good(void) { return 1; }\n")
        good = page.output()
        self.assertEqual(page.error(), "")
        status, _ = run_format(ERROR_SOURCE.encode("utf-8"), False, {})
        self.assertEqual(status, 1, "the error source no longer fails in qel-format")
        page.set_source(ERROR_SOURCE)
        self.assertEqual(page.output(), good)
        self.assertIn(ERROR_WORDS, page.error())
        # The next good source clears the message.
        page.set_source("int again(void) { return 2; }\n")
        self.assertNotEqual(page.output(), good)
        self.assertEqual(page.error(), "")

    def test_4_field_limits(self):
        page = self.page
        page.set_options("tidy", True, {})
        for name, limit in LIMITS.items():
            with self.subTest(field=name):
                page.type_into(name, "x" * (limit + 7))
                self.assertEqual(len(page.element(name).get_attribute("value")), limit)
                self.assertEqual(page.element(f"{name}-count").text, f"{limit} of {limit}")
                page.output()
                self.assertEqual(page.error(), "")
                page.type_into(name, "")
        # Characters beyond ASCII count as their UTF-8 bytes, as in the tools: the page
        # refuses the field rather than cut it, and keeps the last good text.
        good = page.output()
        self.driver.execute_script(
            "const a = document.getElementById('author'); a.value = arguments[0];"
            "a.dispatchEvent(new Event('input'));", "\u00e9" * 30)
        self.assertEqual(page.output(), good)
        self.assertIn("author is 60 characters long; at most 50 fit", page.error())
        self.assertEqual(page.element("author").get_attribute("aria-invalid"), "true")
        page.type_into("author", "")
        page.output()
        self.assertEqual(page.error(), "")

    def test_5_copy_and_download(self):
        page = self.page
        page.set_options("tidy", False, {})
        page.set_source("int d(void){return 4;}\n")
        text = page.output()
        folder = tempfile.mkdtemp(prefix="qel-web-download-")
        try:
            self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                        {"behavior": "allow", "downloadPath": folder})
            self.driver.execute_cdp_cmd("Browser.grantPermissions",
                                        {"permissions": ["clipboardReadWrite",
                                                         "clipboardSanitizedWrite"]})
            page.element("copy").click()
            copied = self.driver.execute_async_script(
                "navigator.clipboard.readText().then(arguments[0], () => arguments[0](null));")
            self.assertEqual(copied, text)
            for name in ("program.c", "renamed.c"):
                if name != "program.c":
                    page.type_into("filename", name)
                else:
                    self.assertEqual(page.element("filename").get_attribute("value"), name)
                page.element("download").click()
                path = pathlib.Path(folder, name)
                for _ in range(100):
                    if path.is_file():
                        break
                    time.sleep(0.05)
                self.assertEqual(path.read_bytes(), text.encode("utf-8"))
            page.type_into("filename", "program.c")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_6_labels_and_keyboard(self):
        controls = ["source", "comments", "author", "description", "date", "feature", "mode",
                    "filename", "copy", "download", "output"]
        for control in controls:
            with self.subTest(control=control):
                labelled = self.driver.execute_script(
                    "let e = document.getElementById(arguments[0]);"
                    "if (e.CodeMirror) e = e.CodeMirror.getInputField();"
                    "return (e.labels && e.labels.length > 0) || !!e.getAttribute('aria-labelledby')"
                    " || (e.tagName === 'BUTTON' && e.textContent.trim() !== '');", control)
                self.assertTrue(labelled)
        # Tab alone reaches every control (the signature fields once comments are on).
        self.page.set_options("tidy", True, {})
        self.element_focus("comments")
        reached = set()
        for _ in range(40):
            reached.add(self.driver.execute_script(
                "const e = document.activeElement;"
                "return e.closest('#source') ? 'source' : e.id;"))
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertTrue(set(controls) <= reached, set(controls) - reached)

    def element_focus(self, element_id):
        self.driver.execute_script("document.getElementById(arguments[0]).focus();", element_id)

    def test_7_narrow_window_stacks_the_panes(self):
        self.driver.set_window_size(600, 1000)
        try:
            source = self.page.element("source").rect
            output = self.page.element("output").rect
            self.assertGreaterEqual(output["y"], source["y"] + source["height"])
        finally:
            self.driver.set_window_size(1400, 1000)

    def test_8_one_megabyte(self):
        page = self.page
        page.set_options("tidy", False, {})
        unit = SOURCES[0][1] + SOURCES[1][1] + SOURCES[3][1] + SOURCES[4][1]
        big = unit * (1024 * 1024 // len(unit) + 1)
        # Measured, never asserted: the editor taking the paste (the browser's own
        # layout of a megabyte in a textarea), then formatting and showing the result.
        paste, shown = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const start = performance.now(); playground.setSource(arguments[0]);"
            "document.body.offsetHeight; const pasted = performance.now();"
            "playground.output().then(() => { document.body.offsetHeight;"
            "  done([pasted - start, performance.now() - pasted]); });", big)
        status, want = run_format(big.encode("utf-8"), False, {})
        self.assertEqual((status, page.output().encode("utf-8") == want), (0, True))
        print(f"\n1 MB source ({len(big)} bytes): the editor takes the paste in {paste:.0f} ms; "
              f"the output is shown {shown:.0f} ms later; worker: {page.element('status').text}",
              file=sys.stderr)

    def test_9_screenshot_and_no_requests(self):
        page = self.page
        # The sample the page opens with, as a newcomer sees it with comments on.
        self.assertIn("#include", page.sample)
        page.set_source(page.sample)
        page.set_options("tidy", True, {"author": "Maintainer", "description": "Counts to three",
                                           "date": "2026-12-25", "feature": "Loop demo"})
        page.output()
        self.driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
        if ARGS.screenshot:
            pathlib.Path(ARGS.screenshot).parent.mkdir(parents=True, exist_ok=True)
            self.driver.save_screenshot(ARGS.screenshot)
        # blob: URLs (the download) are the page's own memory, not requests.
        sent = [url for url in page.requests() if not url.startswith(("blob:", "data:"))]
        self.assertEqual(sent, [])


# A source qel-format refuses: the passes read the line after the quote that a
# line feed ends otherwise than the check does, which fails at line 3.
# Braces nested past the limit: qel-format refuses the text before any round.
ERROR_SOURCE = "int a;\n" + "{" * 1001 + "\n"
ERROR_WORDS = "Verification failed at line 2"


class ServedPageTest(unittest.TestCase):
    """The same page from a static file server: it loads its own files from there only,
    then formats without a request."""

    def test_served_page(self):
        handler = functools.partial(QuietHandler, directory=str(pathlib.Path(ARGS.page).parent))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        driver = start_browser()
        try:
            origin = f"http://127.0.0.1:{server.server_address[1]}/"
            page = Page(driver, origin + pathlib.Path(ARGS.page).name)
            loaded = page.requests()
            self.assertTrue(loaded)
            self.assertEqual([url for url in loaded if not url.startswith((origin, "blob:"))], [])
            page.set_options("tidy", True, {"author": "Served"})
            text = SOURCES[1][1]
            page.set_source(text)
            status, want = run_format(text.encode("utf-8"), True, {"author": "Served"})
            self.assertEqual((status, page.output().encode("utf-8")), (0, want))
            self.assertEqual([url for url in page.requests() if not url.startswith("blob:")], [])
        finally:
            driver.quit()
            server.shutdown()
            server.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--format", required=True)
    parser.add_argument("--beautifier", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--torture-dir")
    ARGS, rest = parser.parse_known_args()
    # The dialogue runs in a scratch folder: the tools are named from anywhere.
    ARGS.format = os.path.abspath(ARGS.format)
    ARGS.beautifier = os.path.abspath(ARGS.beautifier)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
