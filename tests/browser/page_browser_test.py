#!/usr/bin/env python3
"""The agent's local page in headless Chromium, against the real program.

    page_browser_test.py <corbastrine binary> <artifacts folder>

Runs inside in_private_namespace.sh (the program's fixed paths and port are
private there). A job service on loopback first hands out a job whose id is
markup, then fails with an error body of markup and script; the test checks
that the page shows both as text and runs none of it, that its state line,
chart and log tail agree with /status, /history and /logs, that Stop and
Start work from the page (the browser runs as root, an operator), that the
page in a frame of another origin does not render, and that the page keeps
to its own content policy. Screenshots at desktop and phone width, light and
dark, are written to the artifacts folder.

Exit status 77 (skipped) without root's private namespaces, Selenium or
Chromium.
"""

import collections
import http.server
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("python3-selenium is not installed; skipped")
    sys.exit(77)

CONTROL = "http://127.0.0.1:18181"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# A job id of markup that would set a global if it ran.
JOB_ID = "<img src=x onerror=owned=1>"
ERROR_BODY = '<script>window.owned=1</script><img src=x onerror="window.owned=2">&amp;'
TITLE = "Corbastrine status"
# The program polls every 10 s: room for two polls and the page's refresh.
WAIT = 40


class LoopbackSite:
    """An HTTP server on a free loopback port, on a thread of its own."""

    def serve(self, handler):
        handler.log_message = lambda *args: None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class JobService(LoopbackSite):
    """/worker/next: a job, or a 503 with markup."""

    def __init__(self):
        self.mode = "job"
        self.requests = 0
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                service.requests += 1
                if service.mode == "job":
                    self.reply(200, "application/json", json.dumps({"jobId": JOB_ID}))
                elif service.mode == "not json":
                    self.reply(200, "text/html", ERROR_BODY)
                elif service.mode == "busy":
                    self.reply(503, "text/plain", "busy", {"Retry-After": "600"})
                else:
                    self.reply(503, "text/html", ERROR_BODY)

            def reply(self, status, content_type, body, headers=None):
                data = body.encode()
                self.send_response(status)
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.serve(Handler)


class OtherSite(LoopbackSite):
    """Another origin that frames the agent's page, and a page of its own."""

    PAGES = {
        "/frame.html": '<!doctype html><title>other site</title>'
        '<iframe id="agent" src="%s/ui"></iframe>'
        '<iframe id="own" src="/framed.html"></iframe>' % CONTROL,
        "/framed.html": '<!doctype html><p id="framed">framed</p>',
    }

    def __init__(self):
        pages = self.PAGES

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                data = pages.get(self.path, "").encode()
                self.send_response(200 if data else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.serve(Handler)


def get(path):
    with urllib.request.urlopen(CONTROL + path, timeout=10) as reply:
        return reply.read().decode()


def get_json(path):
    return json.loads(get(path))


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def group(outcome):
    return "failed" if outcome in ("http_error", "transport_error", "config_error") else outcome


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="corbastrine-browser-"))
        cls.jobs = JobService()
        cls.other = OtherSite()
        (cls.work / "bin").mkdir()
        smi = cls.work / "bin/nvidia-smi"
        smi.write_text("#!/bin/sh\necho 'NVIDIA GeForce RTX 4070, 12282 MiB'\n")
        smi.chmod(0o755)
        config = cls.work / "etc/config.json"
        config.parent.mkdir()
        config.write_text(json.dumps({
            "node_id": "rig-7",
            "token": "secret-token-never-shown",
            "payout_address": "payout-0x1234",
            "cpu": {"cap": 0.5},
            "gpu": {"enabled": True, "vendor": "nvidia", "model": "NVIDIA GeForce RTX 4070"},
            "api": {"base_url": cls.jobs.url.replace("http://", "http://user:hunter2@")},
        }))
        env = dict(os.environ, VELTA_CORBASTRINE_CONFIG=str(config),
                   PATH=str(cls.work / "bin") + ":/usr/bin:/bin")
        cls.agent = subprocess.Popen([AGENT], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--window-size=1280,900",
                    "--user-data-dir=" + str(cls.work / "profile")):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        WebDriverWait(cls.driver, 20).until(lambda _: cls.agent.poll() is not None or accepts(18181))
        assert cls.agent.poll() is None, "the agent ended"

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.agent.terminate()
        cls.agent.wait()
        cls.jobs.close()
        cls.other.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def wait(self, condition, message, timeout=WAIT):
        return WebDriverWait(self.driver, timeout).until(lambda d: condition(d), message)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def refreshes(self):
        return int(self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-refreshes") or 0)

    def wait_for_fresh_view(self):
        """Waits until the page has read the agent twice more: once begun after now."""
        seen = self.refreshes()
        self.wait(lambda _: self.refreshes() >= seen + 2, "the page stopped refreshing")

    def assert_nothing_ran(self):
        d = self.driver
        self.assertEqual(d.title, TITLE)
        self.assertIsNone(d.execute_script("return window.owned"))
        self.assertEqual(d.execute_script("return document.images.length"), 0)
        self.assertEqual(d.execute_script("return document.scripts.length"), 1)

    def assert_matches_agent(self):
        """The state line, the chart and the log tail as the agent tells them now."""
        status = get_json("/status")
        entries = get_json("/history")["entries"]
        log = get("/logs")
        self.assertEqual(get_json("/status")["running"], status["running"])
        state = self.text("state")
        if not status["running"]:
            self.assertEqual(state, "Stopped: not asking for jobs")
        elif group(entries[-1]["outcome"]) == "failed":
            self.assertTrue(state.startswith("Not reaching the job service for "), state)
            self.assertIn(status["last_err"][:60], state)
        else:
            self.assertTrue(state.startswith("Working: last job "), state)

        shown = collections.Counter()
        for bar in self.driver.find_elements(By.CSS_SELECTOR, "#chart rect.bar"):
            shown[bar.get_attribute("data-outcome")] += int(bar.get_attribute("data-count"))
        self.assertEqual(shown, collections.Counter(group(e["outcome"]) for e in entries))

        lines = log.rstrip("\n").split("\n")[-200:]
        shown_log = self.driver.execute_script("return document.getElementById('log').textContent")
        self.assertEqual(shown_log, "\n".join(lines))

    def screenshot(self, name, width, dark=False):
        d = self.driver
        d.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
        metrics = {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": width < 600}
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
        self.wait(lambda _: d.execute_script("return innerWidth") == width, "no resize", 10)
        # Nothing wider than the screen: a phone scrolls down, not across.
        self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"), width)
        metrics["height"] = d.execute_script("return document.documentElement.scrollHeight")
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        d.save_screenshot(str(ARTIFACTS / name))
        background = d.execute_script("return getComputedStyle(document.body).backgroundColor")
        d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        return background

    def test_page(self):
        d = self.driver
        d.get_log("browser")  # what earlier tests left
        d.get(CONTROL + "/ui")

        # A job whose id is markup: shown as text, not run.
        self.wait(lambda _: self.text("state").startswith("Working: last job "), "never working")
        self.wait(lambda _: self.text("last-job") == JOB_ID, "the job id is not shown as sent")
        self.assert_nothing_ran()
        self.assertEqual(self.text("node-id"), "rig-7")
        self.assertEqual(self.text("payout"), "payout-0x1234")
        self.assertEqual(self.text("cpu-share"), "50 %")
        self.assertIn("RTX 4070", self.text("hw-gpu"))
        base_url = self.text("base-url")
        self.assertIn("user:****@", base_url)
        self.assertNotIn("hunter2", d.page_source)
        self.assertNotIn("secret-token-never-shown", d.page_source)

        # The job service fails with markup and script in its reply.
        self.jobs.mode = "error"
        self.wait(lambda _: self.text("state").startswith("Not reaching the job service for "),
                  "the failure is not shown")
        self.wait(lambda _: ERROR_BODY in self.text("last-error"), "the error body is not shown")
        self.assertIn("http 503", self.text("state"))
        self.assert_nothing_ran()
        self.assertIn(ERROR_BODY, self.text("state"))
        failed_bars = d.find_elements(By.CSS_SELECTOR, "#chart rect.bar.failed")
        self.assertTrue(failed_bars, "no failure in the chart")
        # Below the state line: the failure's reason, and what to do, as the agent words it.
        self.wait(lambda _: self.text("problem").startswith("Why (service): "), "no reason shown")
        self.assertEqual(self.text("problem"), "Why (service): " + get_json("/status")["problem"]["line"])
        # A success status whose body is not the job reply the node reads.
        self.jobs.mode = "not json"
        self.wait(lambda _: self.text("problem").startswith("Why (reply): "), "no reason for a reply")
        self.assertIn("is not JSON", self.text("problem"))
        self.assert_nothing_ran()

        # The job service asks the node to come back in ten minutes: that is
        # a wait, not a failure; the stop below ends it.
        self.jobs.mode = "busy"
        self.wait(lambda _: self.text("state").startswith("Asked by the job service to wait until "),
                  "the wait the service asked for is not shown")
        self.assertEqual(d.find_element(By.ID, "state").get_attribute("data-kind"), "waiting")
        self.jobs.mode = "error"

        # Stop from the page: polling stops, and the page agrees with the agent.
        requests = self.jobs.requests
        d.find_element(By.ID, "stop").click()
        self.wait(lambda _: not get_json("/status")["running"], "Stop did not stop polling")
        self.wait(lambda _: self.text("state") == "Stopped: not asking for jobs", "not shown stopped")
        self.wait_for_fresh_view()
        self.assert_matches_agent()
        self.assertTrue(d.find_element(By.ID, "hint").get_attribute("hidden"))

        # Start again, with jobs to be had.
        self.jobs.mode = "job"
        self.wait(lambda _: d.find_element(By.ID, "start").is_enabled(), "Start stays disabled")
        d.find_element(By.ID, "start").click()
        self.wait(lambda _: get_json("/status")["running"], "Start did not start polling")
        self.wait(lambda _: self.jobs.requests > requests, "no poll after Start")
        self.wait(lambda _: self.text("state").startswith("Working: last job "), "not working again")
        self.wait(lambda _: not d.find_element(By.ID, "problem").is_displayed(), "the reason stays")
        self.wait_for_fresh_view()
        self.assert_matches_agent()
        self.assert_nothing_ran()

        light = self.screenshot("page-desktop.png", 1280)
        self.screenshot("page-phone.png", 360)
        dark = self.screenshot("page-desktop-dark.png", 1280, dark=True)
        self.assertNotEqual(light, dark)

        # The page keeps to its own policy: nothing it does is refused.
        refused = [e["message"] for e in d.get_log("browser")
                   if "Content Security Policy" in e["message"] or "Refused" in e["message"]]
        self.assertEqual(refused, [])

    def test_check_the_connection(self):
        """The button shows the agent's check, layer by layer, as text."""
        d = self.driver
        self.jobs.mode = "error"
        try:
            d.get(CONTROL + "/ui")
            d.find_element(By.ID, "check").click()
            self.wait(lambda _: d.find_element(By.ID, "check-layers").is_displayed(),
                      "the check's layers are not shown")
            layers = {dt.get_attribute("data-layer"): dt.text
                      for dt in d.find_elements(By.CSS_SELECTOR, "#check-layers dt")}
            self.assertEqual(list(layers),
                             ["settings", "proxy", "addresses", "tcp", "tls", "clock", "poll"])
            self.assertEqual(layers["settings"], "settings: ok")
            self.assertEqual(layers["tls"], "tls: not checked")  # plain http
            self.assertEqual(layers["poll"], "poll: failed")
            poll = d.find_element(By.CSS_SELECTOR, '#check-layers dd[data-layer="poll"]').text
            self.assertIn(ERROR_BODY, poll)
            self.assertIn("What to do: ", poll)
            self.assertIn("The first failure: poll", self.text("check-note"))
            self.assert_nothing_ran()
            self.assertNotIn("hunter2", d.page_source)
        finally:
            self.jobs.mode = "job"

    def test_framed_by_another_origin_does_not_render(self):
        d = self.driver
        d.get(self.other.url + "/frame.html")
        # The other site's own frame renders...
        d.switch_to.frame("own")
        self.wait(lambda _: d.find_elements(By.ID, "framed"), "frames do not render at all", 10)
        d.switch_to.default_content()
        # ...the agent's page does not: the browser puts its error page there.
        d.switch_to.frame("agent")
        self.wait(lambda _: d.execute_script("return document.readyState") == "complete"
                  and d.execute_script("return location.href") != "about:blank", "never loaded", 10)
        self.assertEqual(d.find_elements(By.ID, "state"), [])
        self.assertNotEqual(d.execute_script("return location.href"), CONTROL + "/ui")
        d.switch_to.default_content()
        self.assertTrue(any("frame-ancestors 'none'" in e["message"] for e in d.get_log("browser")),
                        "the browser did not say why")


def run(doc, module):
    """Checks the arguments and the surroundings, then runs `module`'s tests.

    Gives the exit status: 2 for wrong arguments, 77 (skipped) outside the
    private namespaces or without Chromium.
    """
    if len(sys.argv) != 3:
        print(doc)
        return 2
    if os.environ.get("CORBASTRINE_PRIVATE_NAMESPACE") != "1":
        print("run through in_private_namespace.sh; skipped")
        return 77
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        print("chromium and chromium-driver are not installed; skipped")
        return 77
    module.AGENT = sys.argv[1]
    module.ARTIFACTS = pathlib.Path(sys.argv[2])
    result = unittest.main(module=module, argv=sys.argv[:1], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(run(__doc__, sys.modules[__name__]))
