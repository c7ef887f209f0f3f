#!/usr/bin/env python3
"""Takes the README's picture of the local page in headless Chromium.

    page_picture.py <page_day binary> <png to write>

page_day (built from tests/browser/page_day.cpp: cmake --build --preset
default --target page_day) serves the real page with a full day of history
behind it, a few failures among it, and a runner polling a stand-in job
service; the picture is taken at desktop width once the page shows it all.
"""

import os
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WIDTH = 1280


def main(page_day, picture):
    with tempfile.TemporaryDirectory(prefix="corbastrine-picture-") as work:
        server = subprocess.Popen([page_day, work], stdout=subprocess.PIPE, text=True)
        try:
            port = None
            for line in server.stdout:
                if line.startswith("port "):
                    port = int(line.split()[1])
                    break
            if port is None:
                sys.exit("page_day did not start")
            options = webdriver.ChromeOptions()
            options.binary_location = CHROMIUM
            for arg in ("--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                        "--window-size=%d,900" % WIDTH, "--user-data-dir=" + work + "/profile"):
                options.add_argument(arg)
            if os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
            try:
                driver.get("http://127.0.0.1:%d/ui" % port)
                wait = WebDriverWait(driver, 30)
                wait.until(lambda d: d.find_element(By.ID, "state").text.startswith("Working"))
                wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#chart rect.bar.failed"))
                wait.until(lambda d: "(empty)" not in d.find_element(By.ID, "log").text)
                driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": "light"}]})
                height = driver.execute_script("return document.documentElement.scrollHeight")
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": WIDTH, "height": height, "deviceScaleFactor": 1, "mobile": False})
                driver.save_screenshot(picture)
            finally:
                driver.quit()
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
