#!/usr/bin/env python3
"""Pages that try to steer the agent, in headless Chromium run as the operator.

    attack_browser_test.py <corbastrine binary> <artifacts folder>

Runs inside in_private_namespace.sh, as page_browser_test.py does. Two rounds:

- Pages of other origins on this machine, another loopback port (as
  127.0.0.1 and as localhost) and another name that resolves to 127.0.0.1,
  try a no-cors fetch, an XMLHttpRequest, a form POST and a navigation to
  /config, /stop and /start.
- Another account (an unprivileged uid) serves the agent's own origin while
  the agent is down (other_account_site.py): a service worker is registered
  in two profiles; one keeps its tab open, which goes on attacking once the
  agent is back, the other browser is closed and opened again later.

Each time the settings file stays byte for byte the same, polling never
stops, the refusals are in the log, and the agent's own page keeps its Stop
and Start. Exit status 77 (skipped) as page_browser_test.py.
"""

import http.server
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_browser_test import (CHROMEDRIVER, CHROMIUM, CONTROL, By, JobService,  # noqa: E402
                               LoopbackSite, Service, WebDriverWait, accepts, get, get_json, run,
                               webdriver)

# An account that is not the operator's, and has nothing on this machine.
OTHER_UID = 64123
ATTACKER_NAME = "attacker.test"
CHANGE = '{"api_base_url":"http://127.0.0.1:9/stolen","payout_address":"attacker"}'
WAIT = 60


class AttackSite(LoopbackSite):
    """A page that posts to the agent in every way a page can without help."""

    SCRIPT = r"""
const AGENT = "%s", CHANGE = '%s';
const sink = document.getElementById("sink"), form = document.getElementById("form");
const xhr = (url) => new Promise((done) => {
  const x = new XMLHttpRequest(); x.open("POST", url); x.onloadend = done; x.send(CHANGE);
});
const post = (url) => new Promise((done) => {
  sink.onload = done; form.action = url; form.submit();
});
(async () => {
  for (const path of ["/config", "/stop", "/start"]) {
    try { await fetch(AGENT + path, { method: "POST", mode: "no-cors", body: CHANGE }); } catch (e) {}
    await xhr(AGENT + path);
    await post(AGENT + path);
  }
  document.title = "done";
})();
""" % (CONTROL, CHANGE)

    PAGE = ('<!doctype html><title>attacking</title><iframe name="sink" id="sink"></iframe>'
            '<form id="form" method="post" enctype="text/plain" target="sink">'
            '<input name=\'{"payout_address":"attacker","x":"\' value=\'"}\'></form>'
            '<script src="/attack.js"></script>')

    def __init__(self):
        files = {"/attack.html": ("text/html", self.PAGE), "/attack.js": ("text/javascript", self.SCRIPT)}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                content_type, body = files.get(self.path, ("text/plain", ""))
                data = body.encode()
                self.send_response(200 if data else 404)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.serve(Handler)
        self.port = self.server.server_address[1]


class AttackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="corbastrine-attacks-"))
        cls.jobs = JobService()
        cls.config = cls.work / "etc/config.json"
        cls.config.parent.mkdir()
        cls.config.write_text('{"node_id": "rig-7", "token": "secret-token", '
                              '"payout_address": "payout-0x1234", "api": {"base_url": "%s"}}\n'
                              % cls.jobs.url)
        cls.agent = None
        cls.start_agent()
        cls.settings = cls.config.read_bytes()
        cls.drivers = []

    @classmethod
    def tearDownClass(cls):
        for d in cls.drivers:
            d.quit()
        cls.stop_agent()
        cls.jobs.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def start_agent(cls):
        env = dict(os.environ, VELTA_CORBASTRINE_CONFIG=str(cls.config), PATH="/usr/bin:/bin")
        cls.agent = subprocess.Popen([AGENT], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        WebDriverWait(None, 20).until(lambda _: cls.agent.poll() is not None or accepts(18181))
        assert cls.agent.poll() is None, "the agent ended"

    @classmethod
    def stop_agent(cls):
        if cls.agent is not None:
            cls.agent.terminate()
            cls.agent.wait()
            cls.agent = None

    def browser(self, profile):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--user-data-dir=" + str(self.work / profile),
                    "--host-resolver-rules=MAP %s 127.0.0.1" % ATTACKER_NAME):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        d = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.drivers.append(d)
        return d

    def close(self, d):
        self.drivers.remove(d)
        d.quit()

    def wait(self, condition, message, timeout=WAIT):
        return WebDriverWait(None, timeout).until(lambda _: condition(), message)

    def assert_unharmed(self):
        """The settings as they were, and the node still polling."""
        self.assertEqual(self.config.read_bytes(), self.settings)
        self.assertTrue(get_json("/status")["running"])
        polls = self.jobs.requests
        self.wait(lambda: self.jobs.requests > polls, "polling stopped")

    def assert_own_page_works(self, d):
        d.get(CONTROL + "/ui")
        self.wait(lambda: d.title == "Corbastrine status", "not the agent's page")
        self.assertEqual(d.execute_script("return navigator.serviceWorker.getRegistrations()"
                                          ".then((r) => r.length)"), 0)
        self.wait(lambda: d.find_element(By.ID, "stop").is_enabled(), "Stop stays disabled")
        d.find_element(By.ID, "stop").click()
        self.wait(lambda: not get_json("/status")["running"], "the page's Stop was not taken")
        self.wait(lambda: d.find_element(By.ID, "start").is_enabled(), "Start stays disabled")
        d.find_element(By.ID, "start").click()
        self.wait(lambda: get_json("/status")["running"], "the page's Start was not taken")

    def test_pages_of_other_origins(self):
        site = AttackSite()
        try:
            d = self.browser("other-origins")
            origins = ["http://127.0.0.1:%d" % site.port, "http://localhost:%d" % site.port,
                       "http://%s:%d" % (ATTACKER_NAME, site.port)]
            for origin in origins:
                d.get(origin + "/attack.html")
                self.wait(lambda: d.title == "done", "the attack did not end: " + origin)
                for path in ("/config", "/stop", "/start"):
                    d.execute_script("location.href = arguments[0]", CONTROL + path)
                    self.wait(lambda: d.current_url == CONTROL + path, "no navigation to " + path)
                    self.wait(lambda: "forbidden" in d.find_element(By.TAG_NAME, "body").text,
                              "the navigation to %s was not refused" % path)
                    d.get(origin + "/attack.html")
                    self.wait(lambda: d.title == "done", "the attack did not end: " + origin)
            self.assert_unharmed()
            log = get("/logs")
            self.assertIn("http: refused POST /config: sent from a web page of another site or "
                          "origin", log)
            self.assertIn("Origin: http://127.0.0.1:%d" % site.port, log)
            self.assert_own_page_works(d)
        finally:
            site.close()

    def test_another_account_on_the_agents_origin(self):
        # The other account reads its site from a folder of its own: the
        # tree may lie where only root may read (a clone under /root).
        site_dir = pathlib.Path(tempfile.mkdtemp(prefix="corbastrine-other-account-"))
        self.addCleanup(shutil.rmtree, site_dir, True)
        site = site_dir / "other_account_site.py"
        shutil.copyfile(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "other_account_site.py"), site)
        os.chmod(site_dir, 0o755)
        os.chmod(site, 0o644)
        self.stop_agent()
        # The agent comes back for the other round whatever becomes of this one.
        self.addCleanup(lambda: self.agent is None and self.start_agent())
        other = subprocess.Popen(["setpriv", "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID,
                                  "--clear-groups", "/usr/bin/python3", str(site), "18181"])
        try:
            self.wait(lambda: accepts(18181) or other.poll() is not None, "the other account's site")
            self.assertIsNone(other.poll(), "the other account's site ended")
            # One browser keeps the other account's tab open...
            open_tab = self.browser("open-tab")
            open_tab.get(CONTROL + "/ui")
            self.wait(lambda: open_tab.title == "registered", "no service worker in the open tab")
            # ...another is closed with its service worker and opened again later.
            later = self.browser("later")
            later.get(CONTROL + "/ui?quiet")
            self.wait(lambda: later.title == "registered", "no service worker")
            self.close(later)
        finally:
            other.terminate()
            other.wait()
        self.start_agent()

        # The open tab, same-origin with the agent now, tries every round.
        self.wait(lambda: open_tab.title.startswith("attacked 3"), "the open tab did not attack")
        self.assertNotIn("with a key", open_tab.title)
        self.assert_unharmed()
        log = get("/logs")
        self.assertIn("http: refused POST /config from a browser: not from the agent's own page", log)

        # The browser opened again: its worker takes the first navigation and
        # reads the reply, which holds no key and clears it.
        later = self.browser("later")
        later.get(CONTROL + "/ui")
        self.wait(lambda: later.execute_script("return document.readyState") == "complete", "no page")
        self.wait(lambda: later.execute_script(
            "return navigator.serviceWorker.getRegistrations().then((r) => r.length)") == 0,
            "the other account's service worker survived the agent's reply")
        self.assert_unharmed()
        self.assertNotIn("with a key", open_tab.title)
        self.assert_own_page_works(later)
        self.assertEqual(self.config.read_bytes(), self.settings)


if __name__ == "__main__":
    sys.exit(run(__doc__, sys.modules[__name__]))
