#!/usr/bin/env python3
"""The hub's browser page in a real browser: headless Chromium driven by Selenium, against ostrel-hub and ostrel-sim
on 127.0.0.1 (ports picked by the system). Run by CTest with the programs' paths in OSTREL_HUB, OSTREL_SIM and
OSTREL_CTL; OSTREL_SCREENSHOT names where the page's screenshot goes."""

import http.server
import itertools
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:  # the install is checked in main(), where the reason is given
    webdriver = None

HUB = os.environ.get("OSTREL_HUB", "")
SIM = os.environ.get("OSTREL_SIM", "")
CTL = os.environ.get("OSTREL_CTL", "")
# Channel 1: limiter and phantom on, gain 12, limit 18; channel 2: pad and filter on, gain 30, limit 0; channel 3:
# limiter and pad on, gain 0, limit 9; channel 4: all off, gain 66, limit 17.
EXAMPLE_SETTINGS = "01100000110101000000<N0rB09A"
SETTLE = 10  # seconds for what should happen
STARTUP = 30  # seconds for a program to start, generous for a loaded machine and a sanitizer build


class Process:
    """A program of ours started for a test, with every line it writes kept and searchable."""

    def __init__(self, arguments):
        self.lines = []
        self.condition = threading.Condition()
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.condition:
                self.lines.append(line.rstrip("\n"))
                self.condition.notify_all()

    def wait_for(self, pattern, timeout=SETTLE, start=0):
        """The first match of pattern in a line from line `start` on, waiting for it up to timeout seconds."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                for line in self.lines[start:]:
                    match = expression.search(line)
                    if match:
                        return match
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no line matching {pattern!r}; got:\n" + "\n".join(self.lines[-30:]))
                self.condition.wait(min(remaining, 0.2))

    def mark(self):
        with self.condition:
            return len(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_emulator(extra=()):
    emulator = Process([SIM, "--listen", "127.0.0.1:0", "--settings", EXAMPLE_SETTINGS, "--filler", "abc", *extra])
    port = int(emulator.wait_for(r"listening on 127\.0\.0\.1:(\d+)", timeout=STARTUP).group(1))
    return emulator, port


def free_port(count=1):
    """The first of `count` consecutive ports free now, the first picked by the system: bound and let go again, for
    the protocol front, whose ports (one per amplifier, from --front-base on) the hub is told. Only the first is the
    system's pick; the ones after it are tried too, since anything on the machine may hold them, and a hub that
    cannot bind one of them does not start."""
    while True:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            first = probe.getsockname()[1]
        probes = [socket.socket() for _ in range(count)]
        try:
            for offset, probe in enumerate(probes):
                probe.bind(("127.0.0.1", first + offset))
            return first
        except OSError:
            continue
        finally:
            for probe in probes:
                probe.close()


def start_hub(amplifiers, web_port=0, extra=(), scheme="http"):
    """The hub with the given NAME=HOST:PORT amplifiers; its web port and the protocol front port of each amplifier."""
    # Without a state folder of the test's own, none: settings kept from another test would be told as changed.
    state = () if "--state-dir" in extra else ("--no-state",)
    hub = Process([HUB, "--front-base", str(free_port(len(amplifiers))), "--web", f"127.0.0.1:{web_port}", *state, *extra,
                   *amplifiers])
    web = int(hub.wait_for(r"web page on %s://127\.0\.0\.1:(\d+)/" % scheme, timeout=STARTUP).group(1))
    return hub, web


class ForeignSite:
    """Another site on this machine, as a malicious page open in the operator's browser would be."""

    def __init__(self, page):
        self.folder = tempfile.mkdtemp()
        with open(os.path.join(self.folder, "index.html"), "w") as file:
            file.write(page)
        handler = lambda *args: http.server.SimpleHTTPRequestHandler(*args, directory=self.folder)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *args: None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        shutil.rmtree(self.folder)


def make_browser(extra=()):
    options = webdriver.ChromeOptions()
    for argument in (*extra, "--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,1000",
                     "--disable-dev-shm-usage", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-default-apps"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=shutil.which("chromedriver"))
    return webdriver.Chrome(options=options, service=service)


class PageTest(unittest.TestCase):
    """One emulator as amplifier "stage-left" behind one hub, and one browser on the hub's page."""

    @classmethod
    def setUpClass(cls):
        cls.emulator, cls.amplifier_port = start_emulator()
        cls.hub, cls.web_port = start_hub([f"stage-left=127.0.0.1:{cls.amplifier_port}", *cls.more_amplifiers()],
                                          extra=cls.hub_options())
        cls.front_port = int(cls.hub.wait_for(r"stage-left .*served on 127\.0\.0\.1:(\d+)").group(1))
        cls.browser = make_browser()

    @classmethod
    def more_amplifiers(cls):
        return []

    @classmethod
    def hub_options(cls):
        return []

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.hub.stop()
        cls.emulator.stop()

    def setUp(self):
        self.browser.get_log("browser")  # what earlier pages wrote
        self.browser.get(f"http://127.0.0.1:{self.web_port}/")
        self.wait_until(lambda: self.control(1, "gain").is_enabled(), "the controls to come up")

    def wait_until(self, condition, what, timeout=SETTLE):
        # The page draws a list anew when it changes: an element found a moment ago may be gone, and the condition
        # finds it again at the next look.
        try:
            WebDriverWait(self.browser, timeout, poll_frequency=0.05,
                          ignored_exceptions=(StaleElementReferenceException,)).until(lambda _: condition())
        except TimeoutException:
            self.fail(f"waited {timeout} s for {what}")

    def control(self, channel, row, amplifier="stage-left"):
        names = {"gain": "gain", "limit": "limit", "limiter": "limiter", "phantom": "phantom power",
                 "pad": "10 dB pad", "filter": "high-pass filter"}
        label = f"Amplifier {amplifier}, channel {channel}, {names[row]}"
        return self.browser.find_element(By.CSS_SELECTOR, f'[aria-label="{label}"]')

    def shown(self, channel, row):
        control = self.control(channel, row)
        if control.tag_name == "select":
            return int(Select(control).first_selected_option.get_attribute("value"))
        return control.get_attribute("aria-pressed") == "true"

    def stepper(self, channel, row, direction, amplifier="stage-left"):
        label = f"Amplifier {amplifier}, channel {channel}, {row}, {direction}"
        return self.browser.find_element(By.CSS_SELECTOR, f'[aria-label="{label}"]')

    def style(self, element, prop, pseudo=None):
        return self.browser.execute_script(
            "return getComputedStyle(arguments[0], arguments[2]).getPropertyValue(arguments[1]);", element, prop,
            pseudo)

    def looks(self, control):
        """The shape of a control's look, by which confirmed, pending and disabled are told apart."""
        return (self.style(control, "border-top-style"), self.style(control, "background-image") != "none",
                self.style(control, "font-style"))

    def lamp(self, amplifier="stage-left"):
        return self.browser.find_element(By.CSS_SELECTOR, f'[data-amplifier="{amplifier}"] .lamp')

    def settled(self, channel, row):
        return self.control(channel, row).get_attribute("aria-busy") == "false"

    def api(self, method, path, body=None):
        request = urllib.request.Request(f"http://127.0.0.1:{self.web_port}{path}", method=method,
                                         data=None if body is None else json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=SETTLE) as answer:
            return json.loads(answer.read() or b"{}")

    def assert_large_enough(self, selector):
        """Every control the selector finds is at least 44 px high and wide (and there is one at least)."""
        controls = self.browser.find_elements(By.CSS_SELECTOR, selector)
        self.assertTrue(controls, f"no control matches {selector}")
        for control in controls:
            size = control.size
            self.assertGreaterEqual(size["height"], 44, control.get_attribute("aria-label"))
            self.assertGreaterEqual(size["width"], 44, control.get_attribute("aria-label"))

    def note(self, channel, row):
        control = self.control(channel, row)
        return self.browser.find_element(By.ID, control.get_attribute("aria-describedby")).text


class Changes(PageTest):
    def test_every_control_is_large_enough_and_named_once(self):
        for width in (768, 1280):
            self.browser.set_window_size(width, 1000)
            self.assert_large_enough(".channel select, .channel button")
            # At 768 px and more the four channels sit side by side, with no sideways scrolling.
            strips = self.browser.find_elements(By.CSS_SELECTOR, '[data-amplifier="stage-left"] .channel')
            self.assertEqual(len({strip.location["y"] for strip in strips}), 1)
            overflow = self.browser.execute_script(
                "const e = document.querySelector('.amplifier'); return e.scrollWidth - e.clientWidth;")
            self.assertLessEqual(overflow, 0, f"at {width} px")
            # Every level's longest text fits its control beside the arrow ("-18 dBFS" was cut at 768 px).
            cut = self.browser.execute_script("""
                const cut = [];
                for (const select of document.querySelectorAll('.channel select')) {
                  const probe = document.createElement('span');
                  probe.style.font = getComputedStyle(select).font;
                  probe.style.position = 'absolute';
                  document.body.append(probe);
                  for (const option of select.options) {
                    probe.textContent = option.text;
                    if (probe.offsetWidth + 28 > select.clientWidth) cut.push(select.ariaLabel + ': ' + option.text);
                  }
                  probe.remove();
                }
                return cut;""")
            self.assertEqual(cut[:3], [], f"at {width} px")
        self.browser.set_window_size(1280, 1000)
        labels = [c.get_attribute("aria-label")
                  for c in self.browser.find_elements(By.CSS_SELECTOR, ".channel select, .channel button")]
        # Six rows a channel, - and + beside each of the two levels, the title, where the channel is named, and the
        # recall-safe toggle.
        self.assertEqual(len(labels), 48)
        self.assertEqual(len(set(labels)), 48)
        self.assertIn("Amplifier stage-left, channel 2, gain", labels)
        self.assertIn("Amplifier stage-left, channel 2, limit, up", labels)

    def test_a_gain_change_reaches_the_emulator_and_a_protocol_client(self):
        watcher = socket.create_connection(("127.0.0.1", self.front_port), timeout=SETTLE)
        mark = self.emulator.mark()
        Select(self.control(2, "gain")).select_by_value("35")  # within the page's bound of 6 dB: no question
        self.emulator.wait_for(r'applied "g2=35"', start=mark)
        self.wait_until(lambda: self.settled(2, "gain"), "the change to be confirmed")
        self.assertEqual(self.shown(2, "gain"), 35)
        # The client on the amplifier-protocol front gets the new settings unasked: gain 35 is "S" (48 + 35).
        received = b""
        deadline = time.monotonic() + SETTLE
        while b"S" not in received[21:] and time.monotonic() < deadline:
            received += watcher.recv(64)
        watcher.close()
        self.assertRegex(received, rb"^d...[01]{20}.S")

    def test_a_change_by_ostrel_ctl_appears_within_a_second(self):
        subprocess.run([CTL, "set", f"127.0.0.1:{self.front_port}", "gain3=7"], check=True, timeout=SETTLE,
                       capture_output=True)
        self.wait_until(lambda: self.shown(3, "gain") == 7, "the change to show", timeout=1)

    def test_a_change_made_elsewhere_is_marked_with_who_made_it(self):
        row = lambda channel, name: self.control(channel, name).find_element(By.XPATH, "./ancestor::*[@class][1]")
        marked = lambda channel, name: "changed" in row(channel, name).get_attribute("class").split()
        # The page's own change is no news.
        gain = self.shown(1, "gain")
        self.stepper(1, "gain", "up" if gain < 66 else "down").click()
        self.wait_until(lambda: self.shown(1, "gain") != gain and self.settled(1, "gain"), "the page's own change")
        gain = 20 if self.shown(3, "gain") != 20 else 21
        limiter = not self.shown(2, "limiter")
        subprocess.run([CTL, "set", f"127.0.0.1:{self.front_port}", f"gain3={gain}",
                        f"limiter2={'on' if limiter else 'off'}"], check=True, timeout=SETTLE, capture_output=True)
        self.wait_until(lambda: self.shown(3, "gain") == gain and self.shown(2, "limiter") == limiter,
                        "the changes to show")
        for channel, name in ((3, "gain"), (2, "limiter")):
            with self.subTest(f"{name} {channel}"):
                self.wait_until(lambda: marked(channel, name), "the mark")
                self.assertRegex(row(channel, name).get_attribute("title"), r"^Changed by .+ 127\.0\.0\.1$")
                self.assertEqual(self.control(channel, name).get_attribute("aria-description"),
                                 row(channel, name).get_attribute("title"))
        for channel, name in ((1, "gain"), (3, "limit"), (2, "pad")):
            with self.subTest(f"unmarked {name} {channel}"):
                self.assertFalse(marked(channel, name))
                self.assertIsNone(self.control(channel, name).get_attribute("aria-description"))
        # The highlight goes after a few seconds; who made the change stays for whoever asks.
        self.wait_until(lambda: not marked(3, "gain"), "the highlight to go")
        self.assertRegex(self.control(3, "gain").get_attribute("aria-description"), r"^Changed by ")

    def test_phantom_power_needs_the_confirmation(self):
        before = self.emulator.mark()
        self.control(4, "phantom").click()
        dialog = self.browser.find_element(By.ID, "phantom-confirm")
        self.wait_until(dialog.is_displayed, "the question")
        self.assertIn("amplifier stage-left, channel 4", dialog.text)
        self.browser.find_element(By.ID, "phantom-cancel").click()
        self.assertFalse(self.shown(4, "phantom"))
        self.control(4, "phantom").click()
        self.wait_until(dialog.is_displayed, "the question")
        self.browser.find_element(By.ID, "phantom-ok").click()
        self.emulator.wait_for(r'applied "ph4=on"', start=before)
        self.wait_until(lambda: self.shown(4, "phantom") and self.settled(4, "phantom"), "phantom power on")
        self.assertEqual(sum("ph4=" in line for line in self.emulator.lines[before:]), 1, "one command only")
        # Back off, the same way, so that the other tests find the example settings.
        self.control(4, "phantom").click()
        self.wait_until(dialog.is_displayed, "the question")
        self.browser.find_element(By.ID, "phantom-ok").click()
        self.wait_until(lambda: not self.shown(4, "phantom") and self.settled(4, "phantom"), "phantom power off")

    def test_the_browser_console_holds_no_error(self):
        Select(self.control(1, "limit")).select_by_value("18")
        self.wait_until(lambda: self.settled(1, "limit"), "the change to be confirmed")
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_a_websocket_from_a_foreign_page_cannot_change_anything(self):
        page = f"""<!DOCTYPE html><title>elsewhere</title><script>
            const socket = new WebSocket("ws://127.0.0.1:{self.web_port}/ws");
            socket.onopen = () => socket.send(JSON.stringify({{type: "set", id: 1, amplifier: "stage-left",
                channel: 1, setting: "phantom", value: false, allowPhantom: true}}));
            socket.onclose = () => document.title = "closed";
            socket.onmessage = (e) => document.title = "answered " + e.data;
            fetch("http://127.0.0.1:{self.web_port}/api/amplifiers/stage-left", {{method: "POST",
                headers: {{"Content-Type": "text/plain"}}, body: '{{"set":["phantom1=off"],"allowPhantom":true}}',
                mode: "no-cors"}}).catch(() => null);
            </script>"""
        site = ForeignSite(page)
        mark = self.emulator.mark()
        try:
            self.browser.get(f"http://127.0.0.1:{site.port}/")
            self.wait_until(lambda: self.browser.title == "closed", "the hub to close the foreign WebSocket")
        finally:
            site.close()
        self.hub.wait_for(r"refused.*origin http://127\.0\.0\.1:%d" % site.port)
        time.sleep(0.5)  # a change would have reached the emulator by now; none may
        self.assertFalse([line for line in self.emulator.lines[mark:] if "applied" in line])


class NamesAndHistory(PageTest):
    def title(self, channel):
        return self.browser.find_element(
            By.CSS_SELECTOR, f'[data-amplifier="stage-left"] [data-channel="{channel}"] .channel-title .title')

    def rack_names(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.web_port}/api/rack", timeout=SETTLE) as answer:
            return json.load(answer)["amplifiers"][0]["names"]

    def name_by_keyboard(self, channel, name, key=Keys.ENTER):
        """Enter on the title, the name typed over the old one, then the key that ends the edit."""
        self.title(channel).send_keys(Keys.ENTER)
        field = self.browser.switch_to.active_element
        self.assertEqual(field.get_attribute("aria-label"), f"Name of amplifier stage-left, channel {channel}")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        field.send_keys(name, key)

    def test_a_channel_is_named_in_place_by_keyboard(self):
        self.assertEqual(self.title(2).text, "Channel 2")
        self.name_by_keyboard(2, "Kick In")
        self.wait_until(lambda: self.title(2).text == "2 \u00b7 Kick In", "the name in the strip's title")
        self.assertEqual(self.browser.switch_to.active_element, self.title(2), "focus back on the title")
        self.assertEqual(self.rack_names(), ["", "Kick In", "", ""])
        labels = [c.get_attribute("aria-label") for c in self.browser.find_elements(By.CSS_SELECTOR, ".channel select")]
        self.assertIn("Amplifier stage-left, channel 2 Kick In, gain", labels)
        # Escape gives the title back as it was; nothing reaches the hub.
        self.name_by_keyboard(2, "Snare", Keys.ESCAPE)
        self.assertEqual(self.title(2).text, "2 \u00b7 Kick In")
        self.assertEqual(self.rack_names(), ["", "Kick In", "", ""])
        # A name the hub refuses is said beside the title; an empty one clears the name.
        self.name_by_keyboard(2, "x" * 33)
        note = self.title(2).find_element(By.XPATH, "../span[@class='name-note']")
        self.wait_until(lambda: "at most 32 characters" in note.text, "the refusal beside the title")
        self.name_by_keyboard(2, "")
        self.wait_until(lambda: self.title(2).text == "Channel 2", "the name cleared")
        self.assertEqual(self.rack_names(), ["", "", "", ""])

    def history_item(self, index=0):
        return self.browser.find_elements(By.CSS_SELECTOR, "#history-body li")[index]

    def test_a_change_is_undone_from_the_history(self):
        gain = self.shown(4, "gain")
        to = gain - 3 if gain >= 3 else gain + 3
        Select(self.control(4, "gain")).select_by_value(str(to))
        self.wait_until(lambda: self.settled(4, "gain") and self.shown(4, "gain") == to, "the change")
        self.wait_until(lambda: "channel 4 gain" in self.history_item().text, "the change in the history")
        newest = self.history_item()
        self.assertIn(f"{gain} dB \u2192 {to} dB", newest.text)
        self.assertIn("by web 127.0.0.1", newest.text)
        mark = self.emulator.mark()
        newest.find_element(By.TAG_NAME, "button").click()
        self.emulator.wait_for(rf'applied "g4={gain}"', start=mark)
        self.wait_until(lambda: self.settled(4, "gain") and self.shown(4, "gain") == gain, "the undo")
        self.wait_until(lambda: f"{to} dB \u2192 {gain} dB" in self.history_item().text, "the undo in the history")

        # An undo of phantom power asks first, as any change of it does.
        dialog = self.browser.find_element(By.ID, "phantom-confirm")
        self.control(4, "phantom").click()
        self.wait_until(dialog.is_displayed, "the question")
        self.browser.find_element(By.ID, "phantom-ok").click()
        self.wait_until(lambda: self.shown(4, "phantom") and self.settled(4, "phantom"), "phantom power on")
        self.wait_until(lambda: "channel 4 phantom power" in self.history_item().text, "the switch in the history")
        self.history_item().find_element(By.TAG_NAME, "button").click()
        self.wait_until(dialog.is_displayed, "the question before the undo")
        self.browser.find_element(By.ID, "phantom-cancel").click()
        self.assertTrue(self.shown(4, "phantom"))
        self.history_item().find_element(By.TAG_NAME, "button").click()
        self.wait_until(dialog.is_displayed, "the question before the undo")
        self.browser.find_element(By.ID, "phantom-ok").click()
        self.wait_until(lambda: not self.shown(4, "phantom") and self.settled(4, "phantom"), "phantom power off")


    def test_the_history_and_scenes_controls_are_large_enough(self):
        """Undo beside each change and every button beside each scene, at a tablet's width and a laptop's."""
        gain = self.shown(3, "gain")
        self.api("POST", "/api/amplifiers/stage-left", {"set": [f"gain3={gain + 1 if gain < 66 else gain - 1}"]})
        self.api("POST", "/api/amplifiers/stage-left", {"set": [f"gain3={gain}"]})
        self.api("POST", "/api/scenes", {"name": "Sizes"})
        try:
            self.wait_until(lambda: len(self.browser.find_elements(By.CSS_SELECTOR, "#history-body li")) >= 2,
                            "the changes in the history")
            self.wait_until(lambda: self.browser.find_elements(By.CSS_SELECTOR, '#scenes-body [data-scene="Sizes"]'),
                            "the scene in the list")
            for width in (768, 1280):
                self.browser.set_window_size(width, 1000)
                self.assert_large_enough("#history-body button")
                self.assert_large_enough("#scenes-body button")
        finally:
            self.browser.set_window_size(1280, 1000)
            self.api("DELETE", "/api/scenes/Sizes")


class StepBound(PageTest):
    """No single key, tap or pick moves a level by more than the hub's bound (6 dB by default) unless the operator
    confirms a question that names the amplifier, the channel and both values."""

    def question(self):
        return self.browser.find_element(By.ID, "level-confirm")

    def press(self, channel, row, key):
        return lambda: self.control(channel, row).send_keys(key)

    def test_every_larger_move_asks_first(self):
        # (what the operator does, channel, row, the value before and the one asked for, as the page writes them)
        rows = [
            ("Home",        self.press(4, "gain", Keys.HOME),      4, "gain",  "66 dB",   "0 dB"),
            ("End",         self.press(1, "gain", Keys.END),       1, "gain",  "12 dB",   "66 dB"),
            ("Page Up",     self.press(4, "gain", Keys.PAGE_UP),   4, "gain",  "66 dB",   "56 dB"),
            ("Page Down",   self.press(1, "gain", Keys.PAGE_DOWN), 1, "gain",  "12 dB",   "22 dB"),
            ("typed 6",     self.press(4, "gain", "6"),            4, "gain",  "66 dB",   "6 dB"),
            ("typed 2 0",   self.press(2, "gain", "20"),           2, "gain",  "30 dB",   "20 dB"),
            ("typed 50",    self.press(3, "gain", "50"),           3, "gain",  "0 dB",    "50 dB"),
            ("typed 0",     self.press(1, "limit", "0"),           1, "limit", "\u221218 dBFS", "0 dBFS"),
            ("End, limit",  self.press(2, "limit", Keys.END),      2, "limit", "0 dBFS",  "\u221218 dBFS"),
            ("list pick",   lambda: Select(self.control(1, "gain")).select_by_value("50"), 1, "gain", "12 dB", "50 dB"),
        ]
        mark = self.emulator.mark()
        # At every width the page is laid out for: the phone's, the tablet's and the two desktop layouts.
        for (width, height), (what, action, channel, row, before, after) in itertools.product(
                ((375, 812), (768, 1024), (1280, 1000), (1920, 1080)), rows):
            if what == rows[0][0]:
                self.browser.set_window_size(width, height)
            with self.subTest(what, width=width):
                shown = self.shown(channel, row)
                action()
                self.wait_until(self.question().is_displayed, f"the question after {what}")
                text = self.browser.find_element(By.ID, "level-question").text
                self.assertIn(f"amplifier stage-left, channel {channel} from {before} to ", text)
                self.assertIn(f" to {after}?", text)
                self.assertIn("at most 6 dB", text)
                self.browser.find_element(By.ID, "level-cancel").click()
                self.wait_until(lambda: not self.question().is_displayed(), "the question to close")
                self.assertEqual(self.shown(channel, row), shown)
                self.assertTrue(self.settled(channel, row))
        self.browser.set_window_size(1280, 1000)
        time.sleep(0.3)  # a change sent would have reached the emulator by now; none may
        self.assertEqual([line for line in self.emulator.lines[mark:] if "applied" in line], [])

    def test_a_confirmed_large_move_is_sent_once(self):
        mark = self.emulator.mark()
        self.control(1, "gain").send_keys(Keys.END)
        self.wait_until(self.question().is_displayed, "the question")
        self.browser.find_element(By.ID, "level-ok").click()
        self.emulator.wait_for(r'applied "g1=66"', start=mark)
        self.wait_until(lambda: self.shown(1, "gain") == 66 and self.settled(1, "gain"), "the change to be confirmed")
        self.assertEqual(sum("applied" in line for line in self.emulator.lines[mark:]), 1)
        subprocess.run([CTL, "set", f"127.0.0.1:{self.front_port}", "gain1=12"], check=True, timeout=SETTLE,
                       capture_output=True)
        self.wait_until(lambda: self.shown(1, "gain") == 12, "the example settings back")

    def test_small_steps_go_at_once(self):
        def shift_click(element):
            ActionChains(self.browser).key_down(Keys.SHIFT).click(element).key_up(Keys.SHIFT).perform()

        def long_press(element):
            ActionChains(self.browser).click_and_hold(element).pause(0.9).release().perform()

        # (what the operator does, channel, row, the value after); channel 3's gain starts at 0, its limit at 9.
        rows = [
            ("+",             lambda: self.stepper(3, "gain", "up").click(),       3, "gain",  1),
            ("Shift and +",   lambda: shift_click(self.stepper(3, "gain", "up")),  3, "gain",  4),
            ("long press +",  lambda: long_press(self.stepper(3, "gain", "up")),   3, "gain",  7),
            ("-",             lambda: self.stepper(3, "gain", "down").click(),     3, "gain",  6),
            ("long press -",  lambda: long_press(self.stepper(3, "gain", "down")), 3, "gain",  3),
            ("Shift and -",   lambda: shift_click(self.stepper(3, "gain", "down")), 3, "gain", 0),
            ("arrow down",    self.press(3, "limit", Keys.ARROW_DOWN),             3, "limit", 10),
            ("arrow up",      self.press(3, "limit", Keys.ARROW_UP),               3, "limit", 9),
            ("+ on limit",    lambda: self.stepper(3, "limit", "up").click(),      3, "limit", 8),
            ("list pick 6 dB", lambda: Select(self.control(3, "limit")).select_by_value("14"), 3, "limit", 14),
            ("typed 3 3",     self.press(2, "gain", "33"),                        2, "gain",  33),
        ]
        letters = {"gain": "g", "limit": "l"}
        for what, action, channel, row, after in rows:
            with self.subTest(what):
                mark = self.emulator.mark()
                action()
                self.emulator.wait_for(f'applied "{letters[row]}{channel}={after}"', start=mark)
                self.wait_until(lambda: self.shown(channel, row) == after and self.settled(channel, row),
                                f"{what} to be confirmed")
                self.assertFalse(self.question().is_displayed())
                self.assertEqual(sum("applied" in line for line in self.emulator.lines[mark:]), 1, what)
        value = self.browser.find_element(By.CSS_SELECTOR, '[aria-label="Amplifier stage-left, channel 3, gain"]')
        self.assertFalse(self.stepper(3, "gain", "down").is_enabled(), "no step below 0 dB")
        big = self.browser.execute_script(
            "const row = arguments[0].closest('.row');"
            "return [parseFloat(getComputedStyle(row.querySelector('.value')).fontSize),"
            "        parseFloat(getComputedStyle(row.querySelector('.label')).fontSize)];", value)
        self.assertGreater(big[0], big[1], "the value is larger than its label")
        subprocess.run([CTL, "set", f"127.0.0.1:{self.front_port}", "limit3=9", "gain2=30"], check=True,
                       timeout=SETTLE, capture_output=True)


class HubsOwnStepBound(PageTest):
    """The bound is the hub's: with --page-max-step 2, a 3 dB step asks too."""

    @classmethod
    def hub_options(cls):
        return ["--page-max-step", "2"]

    def test_the_page_takes_the_hubs_bound(self):
        mark = self.emulator.mark()
        ActionChains(self.browser).key_down(Keys.SHIFT).click(self.stepper(2, "gain", "up")).key_up(
            Keys.SHIFT).perform()
        question = self.browser.find_element(By.ID, "level-confirm")
        self.wait_until(question.is_displayed, "the question")
        text = self.browser.find_element(By.ID, "level-question").text
        self.assertIn("channel 2 from 30 dB to 33 dB?", text)
        self.assertIn("at most 2 dB", text)
        self.browser.find_element(By.ID, "level-cancel").click()
        self.stepper(2, "gain", "up").click()
        self.emulator.wait_for(r'applied "g2=31"', start=mark)
        self.assertEqual(sum("applied" in line for line in self.emulator.lines[mark:]), 1)
        # A 3 dB step of all four channels asks too.
        raise_all = self.browser.find_element(By.CSS_SELECTOR,
                                              '[aria-label="Amplifier stage-left, all channels, limit, up"]')
        ActionChains(self.browser).key_down(Keys.SHIFT).click(raise_all).key_up(Keys.SHIFT).perform()
        self.wait_until(question.is_displayed, "the question for all channels")
        self.assertEqual(self.browser.find_element(By.ID, "level-question").text,
                         "Raise the limit of amplifier stage-left, channels 1, 2, 3 and 4 by 3 dB? The page moves at "
                         "most 2 dB without asking.")
        self.browser.find_element(By.ID, "level-cancel").click()
        time.sleep(0.3)  # a change sent would have reached the emulator by now; none may
        self.assertEqual(sum("applied" in line for line in self.emulator.lines[mark:]), 1)


class LinksAndAllChannels(PageTest):
    """Linked channels and the "All channels" strip: one tap, every channel of the group (or all four)."""

    def tearDown(self):
        self.put_links([])
        subprocess.run([CTL, "set", f"127.0.0.1:{self.front_port}", "gain1=12", "gain2=30", "gain3=0", "gain4=66",
                        "limit1=18", "limit2=0", "limit3=9", "limit4=17", "limiter1=on", "limiter3=on"], check=True,
                       timeout=SETTLE, capture_output=True)

    def put_links(self, links):
        request = urllib.request.Request(f"http://127.0.0.1:{self.web_port}/api/amplifiers/stage-left/links",
                                         data=json.dumps({"links": links}).encode(), method="PUT",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=SETTLE) as answer:
            self.assertEqual(json.load(answer)["links"], links)

    def links(self):
        return Select(self.browser.find_element(By.CSS_SELECTOR,
                                                '[aria-label="Amplifier stage-left, channel links"]'))

    def linked(self):
        """The channels whose strips show a link."""
        return [int(strip.get_attribute("data-channel")) for strip in self.browser.find_elements(
            By.CSS_SELECTOR, '[data-amplifier="stage-left"] .channel.linked')]

    def click_and_see_pending(self, element, channels, row):
        """Clicks and reads at once, before any answer can come, which rows show pending."""
        return self.browser.execute_script(
            "arguments[0].click(); return arguments[1].map((channel) => document.querySelector("
            "`[aria-label=\"Amplifier stage-left, channel ${channel}, ${arguments[2]}\"]`).ariaBusy);",
            element, channels, row)

    def all_channels(self, label):
        return self.browser.find_element(By.CSS_SELECTOR, f'[aria-label="Amplifier stage-left, all channels, {label}"]')

    def test_a_change_to_a_linked_channel_goes_to_its_group(self):
        self.links().select_by_visible_text("1-2")
        self.wait_until(lambda: self.linked() == [1, 2], "channels 1 and 2 linked")
        self.assertEqual(self.browser.execute_script(
            "return document.querySelector('[data-amplifier=\"stage-left\"] [data-channel=\"2\"] legend')"
            ".textContent"), "Channel 2, linked with channel 1")
        # Channel 2 would move from 30 dB to 13 dB: the question names both channels and the larger move.
        question = self.browser.find_element(By.ID, "level-confirm")
        mark = self.emulator.mark()
        self.stepper(1, "gain", "up").click()
        self.wait_until(question.is_displayed, "the question")
        text = self.browser.find_element(By.ID, "level-question").text
        self.assertIn("amplifier stage-left, channels 1 and 2 from 12 dB and 30 dB to 13 dB?", text)
        self.assertIn("up to 17 dB", text)
        self.browser.find_element(By.ID, "level-ok").click()
        self.emulator.wait_for(r'applied "g2=13"', start=mark)
        self.emulator.wait_for(r'applied "g1=13"', start=mark)
        self.wait_until(lambda: self.shown(2, "gain") == 13 and self.settled(1, "gain") and self.settled(2, "gain"),
                        "both confirmed")
        # Now a step of 1 dB for both: no question, and pending on both until the group's one result.
        self.assertEqual(self.click_and_see_pending(self.stepper(2, "gain", "up"), [1, 2, 3], "gain"),
                         ["true", "true", "false"])
        self.emulator.wait_for(r'applied "g1=14"', start=mark)
        self.wait_until(lambda: [self.shown(c, "gain") for c in (1, 2)] == [14, 14] and self.settled(1, "gain")
                        and self.settled(2, "gain"), "both at 14 dB")
        self.assertFalse(question.is_displayed())
        # Phantom power asks once, naming every channel of the group.
        self.control(2, "phantom").click()
        dialog = self.browser.find_element(By.ID, "phantom-confirm")
        self.wait_until(dialog.is_displayed, "the phantom power question")
        self.assertIn("amplifier stage-left, channels 1 and 2?", dialog.text)
        self.browser.find_element(By.ID, "phantom-cancel").click()
        # Links set elsewhere show on this page too.
        self.put_links([[3, 4]])
        self.wait_until(lambda: self.linked() == [3, 4], "channels 3 and 4 linked")
        self.assertEqual(self.links().first_selected_option.text, "3-4")

    def test_the_all_channels_strip_changes_every_channel(self):
        mark = self.emulator.mark()
        # Each channel steps from its own value, channel 4's 66 dB staying at the top of the range.
        before = [self.shown(channel, "gain") for channel in (1, 2, 3, 4)]
        self.assertEqual(self.click_and_see_pending(self.all_channels("gain, up"), [1, 2, 3, 4], "gain"),
                         ["true"] * 4)
        after = [min(66, gain + 1) for gain in before]
        self.wait_until(lambda: [self.shown(c, "gain") for c in (1, 2, 3, 4)] == after and
                        all(self.settled(c, "gain") for c in (1, 2, 3, 4)), "every gain 1 dB up")
        for channel in (1, 2, 3):
            self.emulator.wait_for(f'applied "g{channel}={after[channel - 1]}"', start=mark)
        # The limit's + raises each limit towards 0 dBFS.
        before = [self.shown(channel, "limit") for channel in (1, 2, 3, 4)]
        self.all_channels("limit, up").click()
        after = [max(0, limit - 1) for limit in before]
        self.wait_until(lambda: [self.shown(c, "limit") for c in (1, 2, 3, 4)] == after and
                        all(self.settled(c, "limit") for c in (1, 2, 3, 4)), "every limit 1 dB up")
        self.assertEqual(self.click_and_see_pending(self.all_channels("limiter off"), [1, 2, 3, 4], "limiter"),
                         ["true"] * 4)
        self.wait_until(lambda: not any(self.shown(c, "limiter") for c in (1, 2, 3, 4)) and
                        all(self.settled(c, "limiter") for c in (1, 2, 3, 4)), "every limiter off")
        for channel in (1, 2, 3, 4):
            self.emulator.wait_for(f'applied "l{channel}=off"', start=mark)
        self.all_channels("phantom power on").click()
        dialog = self.browser.find_element(By.ID, "phantom-confirm")
        self.wait_until(dialog.is_displayed, "the phantom power question")
        self.assertIn("amplifier stage-left, channels 1, 2, 3 and 4?", dialog.text)
        self.browser.find_element(By.ID, "phantom-cancel").click()
        time.sleep(0.3)  # a change sent would have reached the emulator by now; none may
        self.assertEqual([line for line in self.emulator.lines[mark:] if "ph" in line and "applied" in line], [])


class LostAmplifier(PageTest):
    def test_an_amplifier_that_stops_answering_shows_why_and_the_change_goes_back(self):
        confirmed = self.looks(self.control(1, "gain"))
        below = self.control(1, "limit").location["y"]
        self.emulator.process.send_signal(signal.SIGSTOP)
        try:
            Select(self.control(1, "gain")).select_by_value("16")
            # Pending reads differently from confirmed, in shape and in words.
            self.assertEqual(self.note(1, "gain"), "waiting for the amplifier\u2026")
            pending = self.looks(self.control(1, "gain"))
            self.wait_until(lambda: self.settled(1, "gain"), "the change to end", timeout=15)
            self.assertEqual(self.shown(1, "gain"), 12)
            self.assertRegex(self.note(1, "gain"), r'"X"|answer')
            # The note takes the place its line always had: the rows below stay where they were.
            self.assertEqual(self.control(1, "limit").location["y"], below)
            lamp = self.lamp()
            self.wait_until(lambda: lamp.get_attribute("data-state") != "up", "the link to go down", timeout=15)
            self.assertRegex(lamp.text, r"^reconnecting after a loss: .+|^connecting")
            self.assertFalse(self.control(1, "gain").is_enabled())
            disabled = self.looks(self.control(1, "gain"))
        finally:
            self.emulator.process.send_signal(signal.SIGCONT)
        self.assertEqual(confirmed, ("solid", False, "normal"))
        self.assertEqual(pending, ("dashed", False, "italic"))
        self.assertEqual(disabled, ("dotted", True, "normal"))
        self.wait_until(lambda: self.control(1, "gain").is_enabled(), "the link to come back", timeout=40)
        # Once a read shows the value the amplifier really holds, the note about the lost change goes: whether the
        # amplifier took the late command itself or the value comes from elsewhere.
        subprocess.run([CTL, "set", f"127.0.0.1:{self.front_port}", "gain1=16"], check=True, timeout=SETTLE,
                       capture_output=True)
        self.wait_until(lambda: self.shown(1, "gain") == 16 and self.note(1, "gain") == "", "the note to go")
        # The amplifier came back with gain 16 (the late command) where 12 was confirmed: the block says so above its
        # channels until the operator keeps or restores; kept, the rows are where they were.
        for keep in self.browser.find_elements(By.XPATH, "//*[@data-notice='changedWhileAway']//button[text()='Keep']"):
            keep.click()
        self.assertEqual(self.control(1, "limit").location["y"], below)


class RestartedHub(PageTest):
    def test_the_page_survives_a_hub_restart(self):
        Select(self.control(2, "limit")).select_by_value("5")
        self.wait_until(lambda: self.settled(2, "limit"), "the change to be confirmed")
        type(self).hub.stop()
        banner = self.browser.find_element(By.ID, "banner")
        self.wait_until(banner.is_displayed, "the banner")
        self.assertIn("No connection to the hub", banner.text)
        # What the amplifier does now is unknown, and its lamp says so, in grey.
        self.wait_until(lambda: self.lamp().text == "unknown (hub out of reach)", "the lamp to say unknown")
        self.assertEqual(self.lamp().get_attribute("data-state"), "unknown")
        self.assertEqual(self.style(self.lamp(), "border-top-color", "::before"), "rgb(138, 146, 156)")
        # The banner's count goes down: the page's pauses grow 1, 2, 4 ... s, so a count of 3 s or more comes, and
        # then a lower one.
        def count():
            match = re.search(r"trying again in (\d+) s", banner.text)
            return int(match.group(1)) if match else None
        self.wait_until(lambda: (count() or 0) >= 3, "a count of 3 s or more in the banner", timeout=30)
        first = count()
        self.wait_until(lambda: (count() or first) < first, "the count to go down")
        # On a phone scrolled down to channel 3, the amplifier's header stays in view just below the banner.
        try:
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 375, "height": 667, "deviceScaleFactor": 1, "mobile": True})
            self.browser.execute_script("document.querySelector('[data-channel=\"3\"]').scrollIntoView()")
            edges = self.browser.execute_script(
                "return [document.getElementById('banner').getBoundingClientRect().bottom,"
                "        document.querySelector('.amplifier > header').getBoundingClientRect().top];")
            self.assertGreater(edges[0], 0)
            self.assertAlmostEqual(edges[1], edges[0], delta=1, msg="the header right below the banner")
        finally:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.assertFalse(self.control(2, "limit").is_enabled())
        self.assertEqual(self.shown(2, "limit"), 5)
        self.assertEqual(self.shown(1, "gain"), 12)
        type(self).hub, _ = start_hub([f"stage-left=127.0.0.1:{self.amplifier_port}"], web_port=self.web_port)
        self.wait_until(lambda: not banner.is_displayed(), "the page to reconnect", timeout=40)
        self.wait_until(lambda: self.control(2, "limit").is_enabled(), "the controls to come back")
        self.assertEqual(self.shown(2, "limit"), 5)


class LastKnownSettings(PageTest):
    """A hub started with settings kept from an earlier run, before its amplifier answers: the page shows them at once,
    marked as the last known, until the amplifier has been read."""

    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.mkdtemp()
        kept = {"format": "ostrel-hub-settings", "version": 1, "amplifiers": {"stage-left": {
            # the example settings with phantom power off on channel 1 and gain 41 on channel 2 ("Y")
            "settings": "010" + EXAMPLE_SETTINGS[3:21] + "Y" + EXAMPLE_SETTINGS[22:], "time": "2026-12-14T05:00:00Z"}}}
        with open(os.path.join(cls.state, "settings.json"), "w") as file:
            json.dump(kept, file)
        cls.amplifier_port = free_port()
        cls.emulator = None
        cls.hub, cls.web_port = start_hub([f"stage-left=127.0.0.1:{cls.amplifier_port}"],
                                          extra=("--state-dir", cls.state))
        cls.browser = make_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.hub.stop()
        if cls.emulator:
            cls.emulator.stop()
        shutil.rmtree(cls.state)

    def setUp(self):
        self.browser.get(f"http://127.0.0.1:{self.web_port}/")

    def test_kept_settings_show_until_the_amplifier_is_read(self):
        # The block appears once the page has the rack, a moment after the page itself.
        blocks = lambda: self.browser.find_elements(By.CSS_SELECTOR, '[data-amplifier="stage-left"]')
        self.wait_until(lambda: blocks(), "the amplifier's block")
        block = blocks()[0]
        self.wait_until(lambda: self.shown(2, "gain") == 41, "the kept settings")
        notice = block.find_element(By.CSS_SELECTOR, '.notices [data-notice="lastKnown"]')
        self.assertEqual(notice.text, "last known, not read yet")
        self.assertFalse(self.control(2, "gain").is_enabled())
        type(self).emulator = Process([SIM, "--listen", f"127.0.0.1:{self.amplifier_port}", "--settings",
                                       EXAMPLE_SETTINGS])
        self.wait_until(lambda: self.control(2, "gain").is_enabled(), "the amplifier to be read", timeout=40)
        self.assertEqual(self.shown(2, "gain"), 30)
        # The amplifier came back with other settings than those kept: the notice lists them; Restore sends each
        # back, phantom power only after its question.
        notices = block.find_elements(By.CSS_SELECTOR, ".notices .notice")
        self.assertEqual([notice.get_attribute("data-notice") for notice in notices], ["changedWhileAway"])
        items = [item.text for item in notices[0].find_elements(By.TAG_NAME, "li")]
        self.assertEqual(items, ["Channel 1 phantom power: On now, Off before", "Channel 2 gain: 30 dB now, 41 dB before"])
        mark = self.emulator.mark()
        notices[0].find_element(By.XPATH, ".//button[text()='Restore']").click()
        self.emulator.wait_for(r'applied "g2=41"', start=mark)
        dialog = self.browser.find_element(By.ID, "phantom-confirm")
        self.wait_until(dialog.is_displayed, "the phantom power question")
        self.assertIn("amplifier stage-left, channel 1", dialog.text)
        self.browser.find_element(By.ID, "phantom-ok").click()
        self.emulator.wait_for(r'applied "ph1=off"', start=mark)
        self.wait_until(lambda: not self.shown(1, "phantom") and self.shown(2, "gain") == 41, "the settings restored")
        self.assertEqual(block.find_elements(By.CSS_SELECTOR, ".notices .notice"), [])


class OverTls(PageTest):
    """The hub serving its page over https:// and its WebSocket over wss://, with a certificate this test makes."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        certificate = os.path.join(cls.folder, "cert.pem")
        key = os.path.join(cls.folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate],
                       check=True, capture_output=True, timeout=STARTUP)
        cls.emulator, cls.amplifier_port = start_emulator()
        cls.hub, cls.web_port = start_hub([f"stage-left=127.0.0.1:{cls.amplifier_port}"],
                                          extra=("--web-cert", certificate, "--web-key", key), scheme="https")
        # The certificate is the test's own and no authority signed it: the browser is told to take it anyway,
        # which is right for this certificate only and never for a real one.
        cls.browser = make_browser(extra=("--ignore-certificate-errors",))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.browser.get(f"https://127.0.0.1:{self.web_port}/")
        self.wait_until(lambda: self.control(1, "gain").is_enabled(), "the controls to come up over wss://")

    def test_a_change_over_tls_reaches_the_emulator(self):
        self.assertEqual(self.browser.execute_script("return window.location.protocol"), "https:")
        mark = self.emulator.mark()
        Select(self.control(2, "gain")).select_by_value("34")
        self.emulator.wait_for(r'applied "g2=34"', start=mark)
        self.wait_until(lambda: self.settled(2, "gain"), "the change to be confirmed")
        self.assertEqual(self.shown(2, "gain"), 34)


class Scenes(PageTest):
    """A scene saved from the page, its preview and its recall, with phantom power and a safe channel left."""

    def tearDown(self):
        self.api("POST", "/api/amplifiers/stage-left", {"set": ["gain2=30", "phantom4=off", "pad3=on"],
                                                         "allowPhantom": True})
        self.api("PUT", "/api/amplifiers/stage-left/safes", {"safes": [[], [], [], []]})
        for scene in self.api("GET", "/api/scenes")["scenes"]:
            self.api("DELETE", "/api/scenes/" + urllib.parse.quote(scene["name"]))

    def test_preview_and_recall_leave_phantom_power_and_a_safe_channel(self):
        body = self.browser.find_element(By.ID, "scenes-body")
        self.browser.find_element(By.ID, "scene-name").send_keys("Show")
        body.find_element(By.CSS_SELECTOR, ".scene-save button").click()
        self.wait_until(lambda: body.find_elements(By.CSS_SELECTOR, '[aria-label="Recall scene Show"]'),
                        "the saved scene in the list")
        self.api("POST", "/api/amplifiers/stage-left", {"set": ["gain2=5", "phantom4=on", "pad3=off"],
                                                         "allowPhantom": True})
        self.wait_until(lambda: self.shown(2, "gain") == 5 and self.shown(4, "phantom"), "the changes on the page")
        safe = self.browser.find_element(By.CSS_SELECTOR, '[aria-label="Recall safe: amplifier stage-left channel 3"]')
        safe.click()
        self.wait_until(lambda: safe.get_attribute("aria-pressed") == "true", "channel 3 marked safe")
        strip = self.browser.find_element(By.CSS_SELECTOR, '[data-amplifier="stage-left"] fieldset.channel[data-channel="3"]')
        self.assertIn("safe", strip.get_attribute("class").split())

        before = self.emulator.mark()
        body.find_element(By.CSS_SELECTOR, '[aria-label="Recall scene Show"]').click()
        dialog = self.browser.find_element(By.ID, "scene-preview")
        self.wait_until(dialog.is_displayed, "the preview")
        changes = self.browser.find_element(By.ID, "scene-changes").text
        left = self.browser.find_element(By.ID, "scene-left").text
        self.assertEqual(changes, "stage-left, channel 2, gain: 5 -> 30 Safe")
        self.assertIn("stage-left, channel 4, phantom: on -> off (left: phantom power is left unless included)", left)
        self.assertIn("stage-left, channel 3, pad: off -> on (left: the channel is safe)", left)
        self.assertFalse(self.browser.find_element(By.ID, "scene-phantom").is_selected())
        # A row marked safe in the preview is left, and unmarked goes back to the changes.
        row_safe = '[aria-label="Recall safe: amplifier stage-left channel 2 gain"]'
        self.browser.find_element(By.CSS_SELECTOR, row_safe).click()
        self.wait_until(lambda: self.browser.find_element(By.ID, "scene-changes").text == "Nothing to change.",
                        "the gain row left")
        self.assertIn("channel 2, gain: 5 -> 30 (left: the row is safe)", self.browser.find_element(By.ID, "scene-left").text)
        self.browser.find_element(By.CSS_SELECTOR, row_safe).click()
        self.wait_until(lambda: self.browser.find_element(By.ID, "scene-changes").text == changes, "the gain row back")
        self.browser.find_element(By.ID, "scene-ok").click()
        status = body.find_element(By.CSS_SELECTOR, ".scene-status")
        self.wait_until(lambda: "channel 2, gain: 5 -> 30 (confirmed)" in status.text, "the outcomes")
        self.emulator.wait_for(r'applied "g2=30"', start=before)
        self.wait_until(lambda: self.shown(2, "gain") == 30, "gain 2 back on the page")
        self.assertTrue(self.shown(4, "phantom"), "phantom power left on")
        self.assertFalse(self.shown(3, "pad"), "the safe channel left")
        self.assertFalse(any("ph4=" in line or "p3=" in line for line in self.emulator.lines[before:]))


    def test_a_recall_that_includes_phantom_power_asks_first(self):
        self.api("POST", "/api/scenes", {"name": "Phantom"})
        self.api("POST", "/api/amplifiers/stage-left", {"set": ["phantom4=on"], "allowPhantom": True})
        self.wait_until(lambda: self.shown(4, "phantom"), "phantom power on the page")
        body = self.browser.find_element(By.ID, "scenes-body")
        self.wait_until(lambda: body.find_elements(By.CSS_SELECTOR, '[aria-label="Recall scene Phantom"]'), "the scene")
        before = self.emulator.mark()
        body.find_element(By.CSS_SELECTOR, '[aria-label="Recall scene Phantom"]').click()
        self.wait_until(self.browser.find_element(By.ID, "scene-preview").is_displayed, "the preview")
        self.browser.find_element(By.ID, "scene-phantom").click()
        self.wait_until(lambda: "channel 4, phantom: on -> off" in self.browser.find_element(By.ID, "scene-changes").text,
                        "phantom power among the changes")
        self.browser.find_element(By.ID, "scene-ok").click()
        question = self.browser.find_element(By.ID, "phantom-confirm")
        self.wait_until(question.is_displayed, "the phantom question")
        self.browser.find_element(By.ID, "phantom-ok").click()
        status = body.find_element(By.CSS_SELECTOR, ".scene-status")
        self.wait_until(lambda: "channel 4, phantom: on -> off (confirmed)" in status.text, "the outcome")
        self.emulator.wait_for(r'applied "ph4=off"', start=before)
        self.wait_until(lambda: not self.shown(4, "phantom"), "phantom power off on the page")

    def test_a_scenes_phantom_flag_is_toggled_by_keyboard(self):
        self.api("POST", "/api/scenes", {"name": "Cue"})
        body = self.browser.find_element(By.ID, "scenes-body")
        label = "Phantom power in OSC recalls of scene Cue"
        toggle = lambda: body.find_element(By.CSS_SELECTOR, f'[aria-label="{label}"]')
        self.wait_until(lambda: body.find_elements(By.CSS_SELECTOR, f'[aria-label="{label}"]'), "the toggle")
        self.assertEqual(toggle().get_attribute("aria-pressed"), "false")
        self.assert_large_enough(f'[aria-label="{label}"]')
        # The keyboard reaches it from the scene's Export button, and Space turns it on, then off.
        self.browser.execute_script("arguments[0].focus()",
                                    body.find_element(By.CSS_SELECTOR, '[aria-label="Export scene Cue"]'))
        ActionChains(self.browser).send_keys(Keys.TAB).perform()
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("aria-label"), label)
        for pressed in (True, False):
            ActionChains(self.browser).send_keys(Keys.SPACE).perform()
            self.wait_until(lambda: toggle().get_attribute("aria-pressed") == str(pressed).lower(), "the flag shown")
            scene = next(scene for scene in self.api("GET", "/api/scenes")["scenes"] if scene["name"] == "Cue")
            self.assertEqual(scene["phantom"], pressed)
            self.assertEqual(self.browser.switch_to.active_element.get_attribute("aria-label"), label,
                             "the focus stays on the toggle")


class NotAppliedChange(PageTest):
    """An amplifier that answers "X" but keeps its settings."""

    @classmethod
    def setUpClass(cls):
        cls.emulator, cls.amplifier_port = start_emulator(extra=("--keep-settings",))
        cls.hub, cls.web_port = start_hub([f"stage-left=127.0.0.1:{cls.amplifier_port}"])
        cls.browser = make_browser()

    def test_a_change_the_amplifier_did_not_apply_says_so(self):
        block = self.browser.find_element(By.CSS_SELECTOR, '[data-amplifier="stage-left"]')
        self.stepper(2, "gain", "up").click()
        self.wait_until(lambda: block.find_elements(By.CSS_SELECTOR, '.notices [data-notice="notApplied"]'),
                        "the notice")
        notice = block.find_element(By.CSS_SELECTOR, '.notices [data-notice="notApplied"]')
        self.assertTrue(notice.text.startswith("acknowledged but not applied: channel 2 gain 31 dB, "
                                               "the amplifier holds 30 dB"), notice.text)
        self.wait_until(lambda: self.shown(2, "gain") == 30, "the real value")
        notice.find_element(By.TAG_NAME, "button").click()
        self.assertEqual(block.find_elements(By.CSS_SELECTOR, ".notices .notice"), [])


# Every rectangle the layout rows look at, in page coordinates (so that scrolling does not move them).
GEOMETRY = """
const box = (element) => {
  const r = element.getBoundingClientRect();
  return {left: r.left, right: r.right, top: r.top + scrollY, bottom: r.bottom + scrollY, width: r.width,
          height: r.height};
};
const page = document.documentElement;
return {
  sideways: page.scrollWidth - page.clientWidth,
  blocks: [...document.querySelectorAll('.amplifier')].map((block) => ({
    name: block.dataset.amplifier, box: box(block), sideways: block.scrollWidth - block.clientWidth,
    all: [...block.querySelectorAll('header select, .all-channels button')].map((control) => ({
      name: control.ariaLabel, box: box(control), clipped: control.scrollWidth > control.clientWidth})),
    strips: [...block.querySelectorAll('.channel')].map((strip) => ({
      box: box(strip),
      controls: [...strip.querySelectorAll('button, select, .value')].map((control) => ({
        name: control.getAttribute('aria-label') ||
              control.closest('.row').querySelector('select').ariaLabel + ' value',
        box: box(control), clipped: control.scrollWidth > control.clientWidth,
        font: parseFloat(getComputedStyle(control).fontSize),
        // The strip's title and its Safe toggle sit outside the rows: held to the rows' labels all the same.
        label: parseFloat(getComputedStyle((control.closest('.row') || strip.querySelector('.row'))
                                           .querySelector('.label')).fontSize)})),
    })),
  })),
};
"""


def overlap(a, b):
    return min(a["right"], b["right"]) - max(a["left"], b["left"]) > 0.5 and \
        min(a["bottom"], b["bottom"]) - max(a["top"], b["top"]) > 0.5


class RackLayout(PageTest):
    """Four amplifiers, each an emulator, on a phone, a tablet, a laptop and a desktop screen."""

    NAMES = ("stage-left", "stage-right", "monitors", "drums")

    @classmethod
    def setUpClass(cls):
        started = [start_emulator() for _ in cls.NAMES]
        cls.emulators = [emulator for emulator, _ in started]
        cls.emulator = cls.emulators[0]
        try:
            cls.hub, cls.web_port = start_hub([f"{name}=127.0.0.1:{port}"
                                               for name, (_, port) in zip(cls.NAMES, started)])
        except AssertionError:
            # tearDownClass does not run after a failed setUpClass: the emulators would outlive the test.
            for emulator in cls.emulators:
                emulator.stop()
            raise
        cls.browser = make_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.hub.stop()
        for emulator in cls.emulators:
            emulator.stop()

    def setUp(self):
        super().setUp()
        self.wait_until(lambda: all(self.control(1, "gain", amplifier=name).is_enabled() for name in self.NAMES),
                        "every amplifier's controls")

    def tearDown(self):
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def use_screen(self, width, height):
        """The window as a screen of that size shows it; below 600 px a phone's, with its overlay scrollbars."""
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
        self.browser.execute_script("window.scrollTo(0, 0)")

    def test_the_rack_fits_each_screen(self):
        folder = os.path.dirname(os.environ.get("OSTREL_SCREENSHOT", ""))
        # (screen, amplifiers side by side, channel strips side by side)
        rows = [
            ("phone",   375,  667,  1, 1),
            ("tablet",  768,  1024, 1, 4),
            ("laptop",  1280, 800,  2, 4),
            ("desktop", 1920, 1080, 4, 4),
        ]
        for screen, width, height, amplifiers, strips in rows:
            with self.subTest(screen):
                self.use_screen(width, height)
                shape = self.browser.execute_script(GEOMETRY)
                self.assertLessEqual(shape["sideways"], 0, "the page scrolls sideways")
                blocks = shape["blocks"]
                self.assertEqual([block["name"] for block in blocks], list(self.NAMES))
                first_row = [block for block in blocks if block["box"]["top"] == blocks[0]["box"]["top"]]
                self.assertEqual(len(first_row), amplifiers, "amplifiers side by side")
                for block in blocks:
                    self.assertLessEqual(block["sideways"], 0, f"{block['name']} scrolls sideways")
                    tops = [strip["box"]["top"] for strip in block["strips"]]
                    self.assertEqual(len(tops), 4)
                    self.assertEqual(len(set(tops)), 1 if strips == 4 else 4, f"{block['name']}: strips per row")
                    for controls in [block["all"], *(strip["controls"] for strip in block["strips"])]:
                        for control in controls:
                            box = control["box"]
                            self.assertGreaterEqual(box["left"], block["box"]["left"], control["name"])
                            self.assertLessEqual(box["right"], block["box"]["right"], control["name"])
                            self.assertFalse(control["clipped"], f"{control['name']} is cut")
                            if control["name"].endswith(" value"):
                                self.assertGreater(control["font"], control["label"],
                                                   f"{control['name']} is larger than its label")
                            else:
                                self.assertGreaterEqual(min(box["width"], box["height"]), 44, control["name"])
                        for index, one in enumerate(controls):
                            for other in controls[index + 1:]:
                                self.assertFalse(overlap(one["box"], other["box"]),
                                                 f"{one['name']} overlaps {other['name']}")
                if width < 600:
                    # Scrolled down to the third channel of the first amplifier, its header is still at the top.
                    self.browser.execute_script("window.scrollTo(0, arguments[0])",
                                                blocks[0]["strips"][2]["box"]["top"] - 100)
                    header = self.browser.execute_script(
                        "const r = document.querySelector('.amplifier > header').getBoundingClientRect();"
                        "return [r.top, r.bottom, innerHeight];")
                    self.assertEqual(header[0], 0, "the amplifier's header at the top of the window")
                    self.assertLess(header[1], header[2] / 4, "the header leaves room for the channels")
                    if folder:
                        self.browser.save_screenshot(os.path.join(folder, f"rack-{width}-scrolled.png"))
                    # A control the keyboard moves to from below, hidden under the header, comes out below it.
                    self.browser.execute_script("""
                        const control = document.querySelector('[aria-label="Amplifier stage-left, channel 3, gain"]');
                        control.focus({preventScroll: true});
                        const up = control.closest('.row').querySelector('.up');
                        window.scrollTo(0, up.getBoundingClientRect().top + scrollY - 40);""")
                    ActionChains(self.browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
                    focused = self.browser.switch_to.active_element
                    self.assertEqual(focused.get_attribute("aria-label"), "Amplifier stage-left, channel 3, gain, up")
                    self.assertGreaterEqual(self.browser.execute_script(
                        "return arguments[0].getBoundingClientRect().top - "
                        "document.querySelector('.amplifier > header').getBoundingClientRect().bottom;", focused), 0,
                        "the focused control shows below the header")
                    self.browser.execute_script("window.scrollTo(0, 0)")
                if folder:
                    self.assertTrue(self.browser.save_screenshot(os.path.join(folder, f"rack-{width}.png")))

    def test_the_keyboard_reaches_a_channel_of_the_fourth_amplifier_in_a_few_presses(self):
        self.use_screen(1280, 800)
        presses = 0

        def press(key):
            nonlocal presses
            presses += 1
            ActionChains(self.browser).send_keys(key).perform()

        focused = lambda: self.browser.switch_to.active_element
        press(Keys.TAB)
        self.assertEqual(focused().text, "Skip to amplifier list")
        self.assertGreaterEqual(focused().rect["y"], 0, "the skip link shows when focused")
        while focused().text != "drums" and presses < 20:
            press(Keys.TAB)
        press(Keys.ENTER)
        self.assertEqual(focused().get_attribute("id"), "amp-drums")
        while not (focused().get_attribute("aria-label") or "").startswith("Amplifier drums, channel 1") \
                and presses < 40:
            press(Keys.TAB)
        self.assertEqual(focused().get_attribute("aria-label"), "Amplifier drums, channel 1, gain, down")
        mark = self.emulators[3].mark()
        press(Keys.ENTER)
        self.emulators[3].wait_for(r'applied "g1=11"', start=mark)
        # The skip link, the list to the amplifier, its block, the all-channels strip and the channel's title.
        self.assertLessEqual(presses, 11)
        # The skip link itself leads to the list.
        self.browser.find_element(By.CSS_SELECTOR, ".skip").send_keys(Keys.ENTER)
        self.assertEqual(focused().get_attribute("id"), "jump")

    def test_the_all_channels_strip_is_one_tab_stop_with_the_arrows_inside(self):
        focused = lambda: self.browser.switch_to.active_element.get_attribute("aria-label")
        press = lambda *keys: ActionChains(self.browser).send_keys(*keys).perform()
        name = "Amplifier drums, all channels"
        self.browser.execute_script("arguments[0].focus()", self.browser.find_element(
            By.CSS_SELECTOR, f'[aria-label="{name}, gain, down"]'))
        press(Keys.ARROW_RIGHT)
        self.assertEqual(focused(), f"{name}, gain, up")
        press(Keys.TAB)
        self.assertEqual(focused(), "Channel 1: rename amplifier drums, channel 1")
        press(Keys.TAB)
        self.assertEqual(focused(), "Amplifier drums, channel 1, gain, down")
        # Back into the strip where it was left, past the channel's title.
        ActionChains(self.browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        ActionChains(self.browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        self.assertEqual(focused(), f"{name}, gain, up")
        press(Keys.END)
        self.assertEqual(focused(), f"{name}, high-pass filter off")
        press(Keys.HOME)
        self.assertEqual(focused(), f"{name}, gain, down")


class FreshPage(PageTest):
    """The example settings as the emulator starts with them, before any change; and an amplifier that was never
    reached."""

    @classmethod
    def more_amplifiers(cls):
        return [f"spare=127.0.0.1:{free_port()}"]  # nothing listens there

    def test_the_page_shows_the_emulators_settings(self):
        expected = {
            "gain": [12, 30, 0, 66], "limit": [18, 0, 9, 17], "limiter": [True, False, True, False],
            "phantom": [True, False, False, False], "pad": [False, True, True, False],
            "filter": [False, True, False, False],
        }
        for row, values in expected.items():
            for channel, value in enumerate(values, start=1):
                self.assertEqual(self.shown(channel, row), value, f"{row} of channel {channel}")
        lamp = self.browser.find_element(By.CSS_SELECTOR, '[data-amplifier="stage-left"] .lamp')
        self.assertEqual(lamp.text, "connected")
        # The amplifier never reached shows no value at all rather than made-up zeros, and takes no change.
        spare = self.browser.find_element(By.CSS_SELECTOR, '[data-amplifier="spare"]')
        self.wait_until(lambda: self.lamp("spare").text.startswith("never reached since the hub started: "),
                        "the spare amplifier's reason")
        for control in spare.find_elements(By.CSS_SELECTOR, ".channel select, .channel button"):
            label = control.get_attribute("aria-label")
            self.assertFalse(control.is_enabled(), label)
            if control.tag_name == "select":
                self.assertEqual(self.browser.execute_script("return arguments[0].selectedIndex", control), -1, label)
            elif "safe-toggle" not in control.get_attribute("class"):
                # A recall safe is the hub's to know, not the amplifier's: it shows whether the link is up or not.
                self.assertIsNone(control.get_attribute("aria-pressed"), label)
        # On loopback no token is asked for, and nothing but the rack is in the way.
        self.assertFalse(self.browser.find_element(By.ID, "token-form").is_displayed())
        self.assertFalse(self.browser.find_element(By.ID, "banner").is_displayed())

    def test_the_jump_list_shows_each_amplifiers_lamp(self):
        links = self.browser.find_elements(By.CSS_SELECTOR, "#jump-list a")
        self.assertEqual([link.text for link in links], ["stage-left", "spare"])
        self.assertEqual([link.get_attribute("href").split("#")[1] for link in links], ["amp-stage-left", "amp-spare"])
        self.assertEqual((links[0].get_attribute("data-state"), links[0].get_attribute("aria-description")),
                         ("up", "connected"))
        self.wait_until(lambda: links[1].get_attribute("aria-description").startswith(
            "never reached since the hub started: "), "the spare amplifier's lamp in the list")
        self.assertEqual(links[1].get_attribute("data-state"), "down")
        self.assertNotEqual(self.style(links[0].find_element(By.CSS_SELECTOR, ".lamp-mark"), "background-color"),
                            self.style(links[1].find_element(By.CSS_SELECTOR, ".lamp-mark"), "background-color"))

    def test_retry_now_makes_the_hub_try_at_once(self):
        button = self.browser.find_element(By.CSS_SELECTOR, '[data-amplifier="spare"] .retry')
        self.wait_until(button.is_displayed, "the spare amplifier's Retry now")
        self.assertEqual(button.get_attribute("aria-label"), "Retry now: amplifier spare")
        self.assertFalse(self.browser.find_element(By.CSS_SELECTOR,
                                                   '[data-amplifier="stage-left"] .retry').is_displayed())
        mark = self.hub.mark()
        button.click()
        self.hub.wait_for(r"spare .*: trying again now, as asked", start=mark)

    def test_the_lamp_counts_down_to_the_next_attempt(self):
        # The hub's pauses grow 1, 2, 4 ... s: a count of 3 s or more comes, and then a lower one.
        def count():
            match = re.search(r"; next try in (\d+) s$", self.lamp("spare").text)
            return int(match.group(1)) if match else None
        self.wait_until(lambda: (count() or 0) >= 3, "a count of 3 s or more on the lamp", timeout=30)
        first = count()
        self.wait_until(lambda: (count() or first) < first, "the count to go down")

    def test_both_colour_schemes_tell_the_states_apart(self):
        def luminance(colour):
            red, green, blue = (int(part) / 255 for part in re.findall(r"\d+", colour)[:3])
            return 0.2126 * red + 0.7152 * green + 0.0722 * blue

        backgrounds = []
        try:
            for scheme in ("light", "dark"):
                self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                backgrounds.append(self.style(self.browser.find_element(By.TAG_NAME, "html"), "background-color"))
                working = self.control(1, "gain")
                unusable = self.control(1, "gain", amplifier="spare")
                self.assertEqual(self.looks(working), ("solid", False, "normal"), scheme)
                self.assertEqual(self.looks(unusable), ("dotted", True, "normal"), scheme)
                contrast = abs(luminance(self.style(working, "color")) - luminance(
                    self.style(working, "background-color")))
                self.assertGreater(contrast, 0.5, f"the value stands out from its box ({scheme})")
        finally:
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.assertNotEqual(backgrounds[0], backgrounds[1])

    def test_take_the_screenshot(self):
        path = os.environ.get("OSTREL_SCREENSHOT")
        if not path:
            self.skipTest("OSTREL_SCREENSHOT names no file")
        self.browser.set_window_size(1280, 620)
        self.assertTrue(self.browser.save_screenshot(path))


def main():
    if webdriver is None or shutil.which("chromedriver") is None or not (
            shutil.which("chromium") or shutil.which("chromium-browser")):
        print("SKIP: headless Chromium and Selenium are not installed (Debian: chromium chromium-driver "
              "python3-selenium; scripts/test installs them)")
        return 77
    for name, path in (("OSTREL_HUB", HUB), ("OSTREL_SIM", SIM), ("OSTREL_CTL", CTL)):
        if not os.access(path, os.X_OK):
            print(f"{name} names no program: {path!r}")
            return 1
    result = unittest.main(argv=sys.argv[:1] + sys.argv[1:], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
