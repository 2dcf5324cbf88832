"""The page in a real browser: Debian's chromium driven headless by its chromedriver, against
the real service on a port the system picks and the simulated chassis. Access with and without
the token, the picture of what the service holds, setting and clearing by click and by keyboard
reaching the simulated bridges, refusals in words with nothing changed, a chassis that cannot be
opened, changes from chassisroute arriving live, a lost connection shown and retried, and
screenshots written to the build folder."""

import os
import re
import subprocess
import time
import urllib.parse
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Tuple

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.remote.webelement import WebElement
from selenium.webdriver.support.ui import Select, WebDriverWait

from conftest import CHASSIS, Service, build_folder, wait_until
from qv7730tr.service import Json
from qv7730tr.service import Client
from qv7730tr.sim import Simulation

WAIT = 10.0  # seconds that any wait for the page may take at most
CHROMIUM_SWITCHES = ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync")


@pytest.fixture
def browser(tmp_path: Path) -> Iterator[WebDriver]:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for switch in CHROMIUM_SWITCHES:
        options.add_argument(switch)
    options.add_argument(f"--user-data-dir={tmp_path / 'chromium'}")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=DriverService("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    viewport(driver, 1280, 800)
    try:
        yield driver
        # Refused requests are logged as network errors; a fault of the page's script is not.
        faults = [entry["message"] for entry in driver.get_log("browser")
                  if entry["level"] == "SEVERE" and entry["source"] != "network"]
        assert faults == []
    finally:
        driver.quit()


def viewport(driver: WebDriver, width: int, height: int) -> None:
    """The page's own size, whatever the window's frame takes."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": False})


def waiting(driver: WebDriver, seconds: float = WAIT) -> WebDriverWait:
    return WebDriverWait(driver, seconds, poll_frequency=0.02)


def base(service: Service) -> str:
    return f"http://127.0.0.1:{service.port}"


def open_page(driver: WebDriver, service: Service) -> None:
    """Follows chassisroute web's address and waits until the page follows the changes and
    shows what the service holds."""
    driver.get(f"{base(service)}/?token={service.token()}")
    waiting(driver).until(
        lambda d: d.find_element(By.ID, "live").get_attribute("data-state") == "live" and
        d.find_element(By.ID, "chassis-list").get_attribute("aria-busy") == "false")


def bridge_line(driver: WebDriver, bridge: int, line: int) -> WebElement:
    return driver.find_element(By.CSS_SELECTOR, f'[data-bridge-line="{bridge}:{line}"]')


def spoken(driver: WebDriver, bridge: int, line: int) -> str:
    return bridge_line(driver, bridge, line).get_attribute("aria-label")


def shown_text(element: WebElement) -> str:
    """The words drawn in an SVG group (without its hover title)."""
    return element.parent.execute_script(
        "return [...arguments[0].querySelectorAll('text')].map(t => t.textContent).join(' ')",
        element)


def says(driver: WebDriver, bridge: int, line: int, words: str) -> None:
    waiting(driver).until(lambda d: words in spoken(d, bridge, line),
                          f"bridge {bridge} line {line} never said {words!r}")


def set_client(driver: WebDriver, name: str) -> None:
    field = driver.find_element(By.ID, "client")
    field.clear()
    field.send_keys(name)


def panel(driver: WebDriver) -> WebElement:
    return waiting(driver).until(lambda d: d.find_element(By.CSS_SELECTOR, ".panel"))


def panel_result(driver: WebDriver, kind: str) -> str:
    result = driver.find_element(By.CSS_SELECTOR, ".panel .result")
    waiting(driver).until(lambda d: result.get_attribute("data-kind") == kind)
    return result.text


def choose(driver: WebDriver, direction: str, mode: int) -> None:
    form = panel(driver)
    form.find_element(By.CSS_SELECTOR, f'input[name=direction][value="{direction}"]').click()
    form.find_element(By.CSS_SELECTOR, f'input[name=mode][value="{mode}"]').click()


def click_in_panel(driver: WebDriver, action: str) -> None:
    panel(driver).find_element(By.CSS_SELECTOR, f"button[data-action={action}]").click()


def press(driver: WebDriver, *keys: str) -> None:
    ActionChains(driver).send_keys(*keys).perform()


def focused(driver: WebDriver) -> Dict[str, str]:
    return driver.execute_script(
        "const e = document.activeElement;"
        "const data = e.dataset || {};"
        "return {id: e.id || '', line: data.bridgeLine || '', segment: data.segmentLine || '',"
        "        action: data.action || '', value: e.value || '', name: e.name || ''};")


def tab_until(driver: WebDriver, wanted: Callable[[Dict[str, str]], bool], backwards: bool = False,
              limit: int = 40) -> List[Dict[str, str]]:
    """Presses Tab (Shift+Tab) until wanted(focused element); returns every element visited."""
    visited = []
    for _ in range(limit):
        if backwards:
            ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
                Keys.SHIFT).perform()
        else:
            press(driver, Keys.TAB)
        now = focused(driver)
        visited.append(now)
        if wanted(now):
            return visited
    raise AssertionError(f"Tab never reached the element; visited {visited}")


def held(service: Service) -> List[Tuple[str, str, int]]:
    with service.client("observer") as observer:
        return [(r["route"], r["client"], r["mode"]) for r in observer.routes(CHASSIS)]


def test_the_token_opens_the_page_and_without_it_nothing_of_the_chassis_shows(
        service: Service, browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, 1, 2, 5)
        bob.set_route(CHASSIS, 3, 2, 1, mode=1)
        bob.reserve(CHASSIS, 3, 7)

    browser.get(base(service) + "/")
    notice = waiting(browser).until(lambda d: d.find_element(By.ID, "no-access"))
    waiting(browser).until(lambda d: notice.is_displayed())
    assert "chassisroute web" in notice.text
    assert not browser.find_element(By.ID, "content").is_displayed()
    page = browser.page_source
    assert "alice" not in page, page and "Quorvane" not in page and not browser.find_elements(
        By.CSS_SELECTOR, "[data-bridge-line]")

    browser.get(f"{base(service)}/?token={'0' * 64}")
    assert "wrong token" in browser.find_element(By.TAG_NAME, "body").text

    open_page(browser, service)
    assert browser.current_url == base(service) + "/"  # the token left the address bar
    assert service.token() not in browser.execute_script("return document.cookie")  # HttpOnly
    says(browser, 1, 5, "route 1:5>2:5 of alice, mode 0")
    says(browser, 2, 1, "route 3:1>2:1 of bob, mode 1")
    assert shown_text(bridge_line(browser, 1, 5)).startswith("1→2 alice")
    assert shown_text(bridge_line(browser, 2, 1)).startswith("3→2 M1 bob")
    assert "free" in spoken(browser, 1, 0)
    driven = browser.find_element(By.CSS_SELECTOR, '[data-segment-line="2:5"]')
    assert "driven through bridge 1–2 by route 1:5>2:5 of alice" in driven.get_attribute(
        "aria-label")
    assert shown_text(driven) == "in from 1"
    reserved = browser.find_element(By.CSS_SELECTOR, '[data-segment-line="3:7"]')
    assert shown_text(reserved) == "free reserved by bob"
    legend = browser.find_element(By.ID, "clients").text
    assert "alice\n1 route" in legend and "bob\n1 route, 1 reserved line" in legend
    history = browser.find_elements(By.CSS_SELECTOR, "#changes li")
    assert [item.find_element(By.CLASS_NAME, "what").text for item in history] == [
        "reserved segment 3 line 7", "set 3:1>2:1 mode 1", "set 1:5>2:5 mode 0"]


def test_a_click_sets_and_clears_a_route_on_the_simulated_bridges_and_resume_restores(
        service: Service, sim: Simulation, browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
    open_page(browser, service)
    set_client(browser, "carol")

    bridge_line(browser, 1, 3).click()
    choose(browser, "up", 1)
    click_in_panel(browser, "set")
    assert wait_until(lambda: sim.routes() == {(1, 2, 5, 0), (2, 1, 3, 1)}, WAIT)
    says(browser, 1, 3, "route 2:3>1:3 of carol, mode 1")
    assert ("2:3>1:3", "carol", 1) in held(service)
    assert not browser.find_elements(By.CSS_SELECTOR, ".panel")
    assert "carol set 2:3>1:3 mode 1" in browser.find_element(By.CLASS_NAME, "card-status").text

    bridge_line(browser, 1, 3).click()
    click_in_panel(browser, "clear")
    assert wait_until(lambda: sim.routes() == {(1, 2, 5, 0)}, WAIT)
    says(browser, 1, 3, "free")
    assert held(service) == [("1:5>2:5", "alice", 0)]

    sim.power_cycle()
    assert sim.routes() == set()
    browser.find_element(By.CSS_SELECTOR, "button.resume").click()
    confirm_resume(browser).find_element(By.CSS_SELECTOR, "button[value=resume]").click()
    assert wait_until(lambda: sim.routes() == {(1, 2, 5, 0)}, WAIT)
    waiting(browser).until(lambda d: "(request of carol): every route programmed again" in
                           d.find_element(By.CLASS_NAME, "resume-info").text)


def confirm_resume(driver: WebDriver) -> WebElement:
    """The question Resume asks before it resets the bridges, once it is open."""
    dialog = driver.find_element(By.ID, "confirm-resume")
    waiting(driver).until(lambda d: dialog.get_attribute("open") is not None)
    return dialog


def other_way(alice: Client, sim: Simulation) -> None:
    alice.set_route(CHASSIS, 2, 1, 4)


def same_route(alice: Client, sim: Simulation) -> None:
    alice.set_route(CHASSIS, 1, 2, 4)


def driven_through_the_other_bridge(alice: Client, sim: Simulation) -> None:
    alice.set_route(CHASSIS, 1, 2, 4)


def reserved_line(alice: Client, sim: Simulation) -> None:
    alice.set_route(CHASSIS, 1, 2, 0)  # opens the chassis
    alice.reserve(CHASSIS, 2, 4)


def failing_bus(alice: Client, sim: Simulation) -> None:
    alice.set_route(CHASSIS, 1, 2, 0)
    sim.arm_fault(-52018)  # the next bridge write fails


REFUSALS = [  # name, what alice holds, bridge, direction carol asks for, words, bus traffic
    ("another client's route the other way", other_way, 1, "down",
     "conflict: the bridge line carries route 2:4>1:4 of alice the other way", False),
    ("another client's route", same_route, 1, "down",
     "not the owner: route 1:4>2:4 belongs to alice", False),
    ("a line driven through the other bridge", driven_through_the_other_bridge, 2, "up",
     "conflict: segment 2 line 4 is driven already by route 1:4>2:4 of alice", False),
    ("a line reserved by another client", reserved_line, 1, "down",
     "reserved: segment 2 line 4 is reserved by alice", False),
    ("a bus failure", failing_bus, 1, "down",
     "the library refused: QV7730TR_ERROR_BUS_FAILURE (-8)", True),
]


@pytest.mark.parametrize("name,setup,bridge,direction,words,traffic", REFUSALS,
                         ids=[case[0] for case in REFUSALS])
def test_a_refused_route_shows_its_reason_and_changes_nothing(
        service: Service, sim: Simulation, browser: WebDriver, name: str,
        setup: Callable[[Client, Simulation], None], bridge: int, direction: str, words: str,
        traffic: bool) -> None:
    service.start()
    with service.client("alice") as alice:
        setup(alice, sim)
    open_page(browser, service)
    set_client(browser, "carol")
    bridges_before = sim.routes()
    held_before = held(service)
    sim.clear_log()

    bridge_line(browser, bridge, 4).click()
    choose(browser, direction, 0)
    click_in_panel(browser, "set")
    text = panel_result(browser, "refused")
    assert words in text
    assert text.endswith("Nothing changed." if not traffic else "The line is as it was.")
    assert sim.routes() == bridges_before
    assert held(service) == held_before
    assert bool(sim.writes()) == traffic  # the service's refusals come before any bus traffic
    assert "carol" not in spoken(browser, bridge, 4)


def test_a_chassis_named_on_the_page_that_cannot_open_shows_the_library_code(
        service: Service, browser: WebDriver) -> None:
    service.start()
    open_page(browser, service)
    missing = "Quorvane##7730##sim##9"  # registered, but the simulation counts no such module
    browser.find_element(By.ID, "add-chassis-name").send_keys(missing + Keys.ENTER)
    card = waiting(browser).until(
        lambda d: d.find_element(By.CSS_SELECTOR, f'.card[data-chassis="{missing}"]'))
    assert "Not held by the service yet" in card.text
    set_client(browser, "carol")

    bridge_line(browser, 1, 1).click()
    click_in_panel(browser, "set")
    assert ("the library refused: QV7730TR_ERROR_NOT_FOUND (-52006), nothing found"
            in panel_result(browser, "refused"))
    waiting(browser).until(lambda d: card.get_attribute("data-state") == "failed")
    assert card.find_element(By.CLASS_NAME, "chassis-state").text.startswith(
        "Failed while opening: QV7730TR_ERROR_NOT_FOUND (-52006), nothing found")


def chassisroute(service: Service, client: str, *words: str) -> None:
    subprocess.run([str(build_folder() / "chassisroute"), "--service", service.socket,
                    "--client", client, "--chassis", CHASSIS, *words], check=True,
                   capture_output=True, env=service.environment, timeout=60)


def test_a_route_set_from_chassisroute_appears_within_a_second_continuing_the_history(
        service: Service, sim: Simulation, browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
    open_page(browser, service)
    browser.execute_script("window.sameDocument = true")

    chassisroute(service, "dave", "set", "1:2>2")
    says_within_a_second = waiting(browser, 1.0)
    says_within_a_second.until(lambda d: "route 1:2>2:2 of dave" in spoken(d, 1, 2))
    assert browser.execute_script("return window.sameDocument === true")  # no reload

    chassisroute(service, "dave", "clear", "1:5>2", "--force")
    says(browser, 1, 5, "free")
    with service.client("observer") as observer:
        history = observer.changes()["changes"]
    shown = browser.find_elements(By.CSS_SELECTOR, "#changes li")
    # The history the page read first, then the stream: every event once, in order, no gap.
    assert [int(item.get_attribute("data-id")) for item in shown] == [
        event["id"] for event in reversed(history)]
    assert [item.find_element(By.CLASS_NAME, "who").text for item in shown] == [
        "dave", "dave", "alice"]
    assert shown[0].find_element(By.CLASS_NAME, "what").text == "cleared 1:5>2:5"


def test_a_lost_connection_is_shown_and_retried(service: Service, sim: Simulation,
                                                browser: WebDriver) -> None:
    service.start()
    open_page(browser, service)
    port = service.port
    service.kill()
    live = browser.find_element(By.ID, "live")
    waiting(browser).until(lambda d: live.get_attribute("data-state") == "lost")
    assert "Connection to the service lost" in live.text

    service.start("--listen", f"127.0.0.1:{port}")  # the same state: the same token, cookie
    waiting(browser).until(lambda d: live.get_attribute("data-state") == "live")
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 3, 2, 6)
    says(browser, 2, 6, "route 3:6>2:6 of alice")
    assert sim.routes() == {(3, 2, 6, 0)}


def test_keyboard_alone_reaches_every_line_sets_and_clears(service: Service, sim: Simulation,
                                                           browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 0)
    open_page(browser, service)

    tab_until(browser, lambda now: now["id"] == "client")
    press(browser, "erin")
    visited = tab_until(browser, lambda now: now["id"] == "add-chassis-name", limit=80)
    lines = [now["line"] for now in visited if now["line"]]
    assert lines == [f"{bridge}:{line}" for bridge in (1, 2) for line in range(8)]

    tab_until(browser, lambda now: now["line"] == "2:6", backwards=True)
    press(browser, Keys.ENTER)
    assert focused(browser)["value"] == "down"  # the panel opens on its first choice
    press(browser, Keys.ARROW_DOWN)  # 3 → 2
    tab_until(browser, lambda now: now["action"] == "set", limit=10)
    press(browser, Keys.ENTER)
    assert wait_until(lambda: sim.routes() == {(1, 2, 0, 0), (3, 2, 6, 0)}, WAIT)
    says(browser, 2, 6, "route 3:6>2:6 of erin, mode 0")
    assert focused(browser)["line"] == "2:6"  # back on the line it changed

    press(browser, Keys.ENTER)
    panel(browser)
    press(browser, Keys.ESCAPE)
    assert not browser.find_elements(By.CSS_SELECTOR, ".panel")
    assert focused(browser)["line"] == "2:6"

    press(browser, Keys.ENTER)
    tab_until(browser, lambda now: now["action"] == "clear", limit=10)
    press(browser, Keys.ENTER)
    assert wait_until(lambda: sim.routes() == {(1, 2, 0, 0)}, WAIT)
    says(browser, 2, 6, "free")
    assert held(service) == [("1:0>2:0", "alice", 0)]


def screenshot_folder() -> Path:
    return build_folder() / "web"


def test_screenshots_wide_and_narrow_with_two_clients(service: Service, sim: Simulation,
                                                      browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, 1, 2, 5)
        alice.set_route(CHASSIS, 2, 1, 0)
        alice.set_route(CHASSIS, 1, 2, 2, mode=1)
        bob.set_route(CHASSIS, 3, 2, 1, mode=1)
        bob.set_route(CHASSIS, 2, 3, 5)
        bob.reserve(CHASSIS, 3, 7)
    post(service, "alice", f"{CHASSIS_PATH}/set",  # across both bridges
         {"sourceSegment": 1, "sourceLine": 6, "destinations": [3]})
    expected = {(1, 2, 5, 0), (2, 1, 0, 0), (1, 2, 2, 1), (3, 2, 1, 1), (2, 3, 5, 0),
                (1, 2, 6, 0), (2, 3, 6, 0)}
    assert sim.routes() == expected
    folder = screenshot_folder()
    folder.mkdir(parents=True, exist_ok=True)

    open_page(browser, service)
    set_client(browser, "alice")
    says(browser, 2, 5, "route 2:5>3:5 of bob")
    alices = free_of_service(service, "alice")
    waiting(browser).until(lambda d: free_rows(d) == alices)
    browser.execute_script("document.activeElement.blur()")
    wide = folder / "web-1280x800.png"
    assert browser.save_screenshot(str(wide)) and wide.stat().st_size > 10000

    viewport(browser, 390, 844)
    waiting(browser).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".picture-svg.narrow"))
    width = browser.execute_script("return document.documentElement.clientWidth")
    assert browser.execute_script("return document.documentElement.scrollWidth") <= width
    for bridge in (1, 2):
        for line in range(8):
            box = bridge_line(browser, bridge, line).rect
            assert box["x"] >= 0 and box["x"] + box["width"] <= width
    says(browser, 2, 5, "route 2:5>3:5 of bob")
    narrow = folder / "web-390x844.png"
    assert browser.save_screenshot(str(narrow)) and narrow.stat().st_size > 10000

    # The narrow picture is clicked like the wide one.
    bridge_line(browser, 2, 3).click()
    choose(browser, "down", 0)
    click_in_panel(browser, "set")
    assert wait_until(lambda: sim.routes() == expected | {(2, 3, 3, 0)}, WAIT)
    says(browser, 2, 3, "route 2:3>3:3 of alice")


def test_a_client_name_shows_its_code_points_and_who_acted(service: Service, sim: Simulation,
                                                           browser: WebDriver) -> None:
    service.start()
    with service.client("\u0430lice") as lookalike:  # a Cyrillic a, then Latin letters
        lookalike.set_route(CHASSIS, source=1, destination=2, line=5)
    open_page(browser, service)
    cell = waiting(browser).until(
        lambda d: d.find_element(By.CSS_SELECTOR, "#chassis-list td[title]"))
    title = cell.get_attribute("title")
    assert "(U+0430 U+006C U+0069 U+0063 U+0065)" in title
    assert f"(uid {os.getuid()})" in title
    legend = browser.find_element(By.CSS_SELECTOR, "#clients .client-name")
    assert "U+0430" in legend.get_attribute("title")
    change = waiting(browser).until(lambda d: d.find_element(By.CSS_SELECTOR, ".who[title]"))
    assert "U+0430" in change.get_attribute("title")


def in_window(driver: WebDriver, element: WebElement) -> bool:
    """Whether the element is wholly inside the window (scrolling keeps whole pixels)."""
    return driver.execute_script(
        "const box = arguments[0].getBoundingClientRect();"
        "return box.height > 0 && box.top >= -1 && box.bottom <= window.innerHeight + 1 &&"
        "       box.left >= -1 && box.right <= window.innerWidth + 1;", element)


@pytest.mark.parametrize("width,height,bridge", [(1280, 800, 1), (1280, 800, 2), (390, 844, 2)])
def test_a_refusal_shows_inside_the_window_on_either_bridge(
        service: Service, browser: WebDriver, width: int, height: int, bridge: int) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, bridge, bridge + 1, 4)  # carol asks for the other way
    viewport(browser, width, height)
    open_page(browser, service)
    set_client(browser, "carol")
    bridge_line(browser, bridge, 4).click()
    choose(browser, "up", 0)
    click_in_panel(browser, "set")
    assert "conflict: the bridge line carries route" in panel_result(browser, "refused")
    result = browser.find_element(By.CSS_SELECTOR, ".panel .result")
    assert in_window(browser, result), (result.rect, browser.execute_script(
        "return {scrollY: window.scrollY, innerHeight: window.innerHeight}"))


def test_resume_asks_first_and_no_means_nothing_is_sent(service: Service, sim: Simulation,
                                                         browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
    open_page(browser, service)
    sim.power_cycle()
    sim.clear_log()
    resume = browser.find_element(By.CSS_SELECTOR, "button.resume")

    for say_no in ("Escape", "Cancel"):
        resume.click()
        dialog = confirm_resume(browser)
        assert CHASSIS in dialog.text and "both bridges" in dialog.text
        assert focused(browser)["value"] == "cancel"  # Enter alone does not reset the bridges
        if say_no == "Escape":
            press(browser, Keys.ESCAPE)
        else:
            dialog.find_element(By.CSS_SELECTOR, "button[value=cancel]").click()
        waiting(browser).until(lambda d: dialog.get_attribute("open") is None)
        assert browser.execute_script("return document.activeElement") == resume
    assert sim.writes() == [] and sim.routes() == set()
    assert "No power resume reported" in browser.find_element(By.CLASS_NAME, "resume-info").text

    press(browser, Keys.ENTER)  # on Resume, by keyboard: the question, then Tab to its Resume
    confirm_resume(browser)
    tab_until(browser, lambda now: now["value"] == "resume", limit=5)
    press(browser, Keys.ENTER)
    assert wait_until(lambda: sim.routes() == {(1, 2, 5, 0)}, WAIT)
    waiting(browser).until(lambda d: "every route programmed again" in
                           d.find_element(By.CLASS_NAME, "resume-info").text)


def test_a_source_line_says_what_it_drives(service: Service, browser: WebDriver) -> None:
    service.start()
    drives = [  # source, destination, line: the source segment's line says "drives s→d"
        (1, 2, 5), (3, 2, 1), (2, 1, 4), (2, 3, 6)]
    with service.client("alice") as alice:
        for source, destination, line in drives:
            alice.set_route(CHASSIS, source, destination, line)
    open_page(browser, service)
    for source, destination, line in drives:
        cell = browser.find_element(By.CSS_SELECTOR, f'[data-segment-line="{source}:{line}"]')
        assert shown_text(cell) == f"drives {source}\u2192{destination}"
        assert "free" not in cell.get_attribute("aria-label")
        assert f"carried on to segment {destination}" in cell.get_attribute("aria-label")
    idle = browser.find_element(By.CSS_SELECTOR, '[data-segment-line="1:0"]')
    assert shown_text(idle) == "free"

    viewport(browser, 390, 844)  # the narrow picture's shorter words, as its "from 1"
    waiting(browser).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".picture-svg.narrow"))
    for source, destination, line in drives:
        cell = browser.find_element(By.CSS_SELECTOR, f'[data-segment-line="{source}:{line}"]')
        assert shown_text(cell) == f"to {destination}"


def colours_shown(driver: WebDriver) -> Dict[str, Tuple[str, str]]:
    """Each client in the legend: its swatch's colour and that of its route's arrow."""
    return driver.execute_script(
        "const shown = {};"
        "for (const item of document.querySelectorAll('#clients .client')) {"
        "    const name = item.querySelector('.client-name').textContent;"
        "    const swatch = getComputedStyle(item.querySelector('.swatch')).backgroundColor;"
        "    const cell = [...document.querySelectorAll('[data-bridge-line]')]"
        "        .find((c) => c.getAttribute('aria-label').includes(' of ' + name + ','));"
        "    const head = getComputedStyle(cell.querySelector('.arrow-head')).fill;"
        "    shown[name] = [swatch, head];"
        "}"
        "return shown;")


def test_a_clients_colour_is_fixed_by_its_name(service: Service, browser: WebDriver) -> None:
    service.start()
    with service.client("bob") as bob:
        bob.set_route(CHASSIS, 1, 2, 5)
    open_page(browser, service)
    first = colours_shown(browser)
    assert list(first) == ["bob"] and first["bob"][0] == first["bob"][1]

    # Clients that sort before it, one of them named in other scripts, take nothing from it.
    with service.client("aaron") as aaron, service.client("\u00e5sa-\u6e2c\u8a66") as other:
        aaron.set_route(CHASSIS, 1, 2, 1)
        other.set_route(CHASSIS, 3, 2, 2)
    browser.refresh()
    open_page(browser, service)
    second = colours_shown(browser)
    assert sorted(second) == sorted(["aaron", "bob", "\u00e5sa-\u6e2c\u8a66"])
    assert second["bob"] == first["bob"]
    assert all(swatch == head for swatch, head in second.values()), second


NAMES = [  # a client name, and whether the wide picture has room for it whole
    ("lil-ill-lil", True),
    ("W" * 24, False),
    ("a" + "\U0001d538\U0001d539" * 6, False),  # letters outside the BMP: cut between them
]


@pytest.mark.parametrize("name,whole", NAMES, ids=["narrow letters", "wide letters", "astral"])
def test_a_name_is_cut_only_where_it_must_be_and_shown_whole_elsewhere(
        service: Service, browser: WebDriver, name: str, whole: bool) -> None:
    service.start()
    with service.client(name) as client:
        client.set_route(CHASSIS, 1, 2, 3)
    open_page(browser, service)
    cell = bridge_line(browser, 1, 3)
    owner = cell.find_element(By.CSS_SELECTOR, ".owner-text")
    shown = browser.execute_script("return arguments[0].textContent", owner)
    if whole:
        assert shown == name
    else:
        assert shown.endswith("\u2026") and name.startswith(shown[:-1]) and len(shown) > 2
    assert browser.execute_script(
        "const text = arguments[0].getBoundingClientRect();"
        "const frame = arguments[1].querySelector('rect.cell').getBoundingClientRect();"
        "return text.right <= frame.right;", owner, cell)
    assert f" of {name}, mode 0" in cell.get_attribute("aria-label")
    table = browser.find_element(By.CSS_SELECTOR, ".as-text")
    table.find_element(By.TAG_NAME, "summary").click()
    assert name in [td.text for td in table.find_elements(By.TAG_NAME, "td")]
    assert name in browser.find_element(By.ID, "clients").text


CHASSIS_NAMES = [  # typed into "Show another chassis", and what the page says (None: a card)
    ("Quorvane", "this one has no ##"),
    ("Quorvane##7730##sim", "this one has only 2 ##"),
    ("######", None),  # every field empty
    ("Quorvane##7730##sim##9##spare", None),  # the fourth field keeps the rest
]


def test_show_another_chassis_checks_the_names_form(service: Service,
                                                    browser: WebDriver) -> None:
    service.start()
    open_page(browser, service)
    field = browser.find_element(By.ID, "add-chassis-name")
    problem = browser.find_element(By.ID, "add-chassis-problem")
    for name, words in CHASSIS_NAMES:
        field.clear()
        field.send_keys(name + Keys.ENTER)
        card = f'.card[data-chassis="{name}"]'
        if words is None:
            waiting(browser).until(lambda d: d.find_elements(By.CSS_SELECTOR, card))
            assert problem.text == "" and field.get_attribute("aria-invalid") == "false"
            continue
        waiting(browser).until(lambda d: words in problem.text, f"{name!r}: {problem.text!r}")
        assert problem.text.startswith("Not shown: a chassis name has four fields joined by ##")
        assert field.get_attribute("aria-invalid") == "true"
        assert field.get_attribute("value") == name  # kept, to be corrected
        assert not browser.find_elements(By.CSS_SELECTOR, card)


def segment_line(driver: WebDriver, segment: int, line: int) -> WebElement:
    return driver.find_element(By.CSS_SELECTOR, f'[data-segment-line="{segment}:{line}"]')


def reservations(service: Service) -> List[Tuple[int, int, str]]:
    with service.client("observer") as observer:
        listing = observer.chassis_info(CHASSIS)
    return sorted((r["segment"], r["line"], r["client"]) for r in listing["reservations"])


def card_status(driver: WebDriver, words: str) -> str:
    status = driver.find_element(By.CLASS_NAME, "card-status")
    waiting(driver).until(lambda d: words in status.text, f"the card never said {words!r}")
    return status.text


def test_a_click_on_a_segment_line_reserves_it_and_another_releases_it(
        service: Service, sim: Simulation, browser: WebDriver) -> None:
    service.start()
    with service.client("bob") as bob:
        bob.set_route(CHASSIS, 1, 2, 0)
        bob.reserve(CHASSIS, 3, 7)
    open_page(browser, service)
    set_client(browser, "carol")
    sim.clear_log()

    segment_line(browser, 2, 4).click()
    assert wait_until(lambda: reservations(service) == [(2, 4, "carol"), (3, 7, "bob")], WAIT)
    card_status(browser, "carol reserved segment 2 line 4")
    waiting(browser).until(lambda d: "reserved by carol" in segment_line(d, 2, 4).get_attribute(
        "aria-label"))
    assert shown_text(segment_line(browser, 2, 4)) == "free reserved by carol"
    segment_line(browser, 2, 4).click()
    assert wait_until(lambda: reservations(service) == [(3, 7, "bob")], WAIT)
    card_status(browser, "carol released segment 2 line 4")
    waiting(browser).until(lambda d: shown_text(segment_line(d, 2, 4)) == "free")

    # Another client's line says who holds it and is released only with force.
    segment_line(browser, 3, 7).click()
    form = panel(browser)
    assert "reserved by bob since" in form.find_element(By.CLASS_NAME, "now").text
    click_in_panel(browser, "release")
    assert "not the owner" in panel_result(browser, "refused")
    assert reservations(service) == [(3, 7, "bob")]
    form.find_element(By.CSS_SELECTOR, "input[name=force]").click()
    click_in_panel(browser, "release")
    assert wait_until(lambda: reservations(service) == [], WAIT)
    waiting(browser).until(lambda d: not d.find_elements(By.CSS_SELECTOR, ".panel"))
    card_status(browser, "carol released segment 3 line 7")

    # A line another client's route drives cannot be reserved: the refusal is said.
    segment_line(browser, 2, 0).click()
    words = card_status(browser, "not reserved")
    assert "conflict" in words and "1:0>2:0 of bob" in words, words
    assert reservations(service) == [] and sim.writes() == []


def test_clear_my_routes_asks_and_leaves_another_clients_routes(
        service: Service, sim: Simulation, browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice, service.client("carol") as carol:
        alice.set_route(CHASSIS, 1, 2, 5)
        carol.set_route(CHASSIS, 2, 1, 3)
        carol.set_route(CHASSIS, 3, 2, 6, mode=0)
        carol.reserve(CHASSIS, 1, 1)
    open_page(browser, service)
    set_client(browser, "carol")
    sim.clear_log()
    button = browser.find_element(By.CSS_SELECTOR, "button.clear-mine")
    dialog = browser.find_element(By.ID, "confirm-clear")

    button.click()
    waiting(browser).until(lambda d: dialog.get_attribute("open") is not None)
    assert "carol" in dialog.text and CHASSIS in dialog.text and "2 routes" in dialog.text
    assert focused(browser)["value"] == "cancel"
    press(browser, Keys.ESCAPE)
    waiting(browser).until(lambda d: dialog.get_attribute("open") is None)
    assert browser.execute_script("return document.activeElement") == button
    assert sim.writes() == [] and len(held(service)) == 3

    button.click()
    waiting(browser).until(lambda d: dialog.get_attribute("open") is not None)
    dialog.find_element(By.CSS_SELECTOR, "button[value=clear]").click()
    assert wait_until(lambda: sim.routes() == {(1, 2, 5, 0)}, WAIT)
    assert held(service) == [("1:5>2:5", "alice", 0)]
    assert reservations(service) == [(1, 1, "carol")]  # routes only
    words = card_status(browser, "carol cleared")
    assert "2:3>1:3" in words and "3:6>2:6" in words and "1:5>2:5" not in words
    says(browser, 1, 3, "free")
    says(browser, 1, 5, "route 1:5>2:5 of alice")


def test_a_segment_line_by_keyboard_in_the_pictures_order(service: Service,
                                                          browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 0)
    open_page(browser, service)
    tab_until(browser, lambda now: now["id"] == "client")
    press(browser, "erin")
    visited = tab_until(browser, lambda now: now["line"] == "2:7", limit=60)
    cells = [now["segment"] and "s" + now["segment"] or now["line"] and "b" + now["line"]
             for now in visited if now["segment"] or now["line"]]
    assert cells == [f"{row}{number}:{line}" for row, number in
                     [("s", 1), ("b", 1), ("s", 2), ("b", 2)] for line in range(8)]

    tab_until(browser, lambda now: now["segment"] == "3:2", limit=5)
    ring = browser.find_element(By.CSS_SELECTOR, '[data-segment-line="3:2"] .focus-ring')
    assert ring.value_of_css_property("stroke") != "none"  # the focus is seen
    press(browser, Keys.ENTER)
    assert wait_until(lambda: reservations(service) == [(3, 2, "erin")], WAIT)
    waiting(browser).until(lambda d: "reserved by erin" in segment_line(d, 3, 2).get_attribute(
        "aria-label"))
    assert focused(browser)["segment"] == "3:2"
    scrolled = browser.execute_script("return window.scrollY")
    press(browser, Keys.SPACE)
    assert wait_until(lambda: reservations(service) == [], WAIT)
    assert focused(browser)["segment"] == "3:2"
    assert browser.execute_script("return window.scrollY") == scrolled  # Space did not scroll


PAIRS = [(1, 2), (2, 1), (2, 3), (3, 2), (1, 3), (3, 1)]
CHASSIS_PATH = "/v1/chassis/" + urllib.parse.quote(CHASSIS, safe="")


def free_rows(driver: WebDriver) -> Dict[str, List[int]]:
    """The free lines each row of the page shows, by pair ("1>3"); rows not read yet left out."""
    return driver.execute_script(
        "const rows = {};"
        "for (const row of document.querySelectorAll('.free-table tr[data-pair]'))"
        "    if (row.dataset.free !== undefined)"
        "        rows[row.dataset.pair] = row.dataset.free ? row.dataset.free.split(' ')"
        "                                                       .map(Number) : [];"
        "return rows;")


def free_of_service(service: Service, client: str) -> Dict[str, List[int]]:
    with service.client("observer") as observer:
        return {f"{source}>{destination}": observer.request(
            "GET", f"{CHASSIS_PATH}/free?source={source}&destinations={destination}"
                   f"&client={urllib.parse.quote(client)}")["free"]
            for source, destination in PAIRS}


def free_requests(driver: WebDriver) -> int:
    return driver.execute_script(
        "return performance.getEntriesByType('resource')"
        "                  .filter((entry) => entry.name.includes('/free?')).length")


def test_the_free_lines_follow_a_change_from_chassisroute_within_a_second(
        service: Service, browser: WebDriver) -> None:
    service.start()
    with service.client("bob") as bob, service.client("carol") as carol:
        bob.reserve(CHASSIS, 3, 7)
        carol.reserve(CHASSIS, 3, 5)  # another client's reservation counts, carol's own not
    open_page(browser, service)
    browser.execute_script("performance.setResourceTimingBufferSize(100000)")
    set_client(browser, "carol")
    expected = free_of_service(service, "carol")
    assert 5 in expected["2>3"] and 7 not in expected["2>3"] and expected["1>2"] == list(
        range(8))
    waiting(browser).until(lambda d: free_rows(d) == expected,
                           "the rows never showed the service's free lines for carol")
    row = browser.find_element(By.CSS_SELECTOR, '.free-table tr[data-pair="2>3"]')
    assert "line 7: " in row.find_elements(By.TAG_NAME, "td")[7].find_element(
        By.TAG_NAME, "span").get_attribute("title")

    chassisroute(service, "dave", "set", "1:2>2")
    changed = free_of_service(service, "carol")
    assert 2 not in changed["1>2"] and 2 not in changed["1>3"]
    waiting(browser, 1.0).until(lambda d: free_rows(d) == changed,
                                "the rows did not follow the change within a second")

    # A burst of changes is not a burst of requests: rounds of six spaced out.
    before = free_requests(browser)
    events = 20
    began = time.monotonic()
    with service.client("dave") as dave:
        for number in range(events // 2):
            dave.reserve(CHASSIS, 1, 6)
            dave.release(CHASSIS, 1, 6)
    burst = time.monotonic() - began
    settled = free_of_service(service, "carol")
    waiting(browser).until(lambda d: free_rows(d) == settled)
    time.sleep(0.6)  # a round still due after the burst
    rounds = (free_requests(browser) - before) / len(PAIRS)
    assert 1 <= rounds <= 3 + burst / 0.25, (rounds, burst)


def allocate_form(driver: WebDriver) -> WebElement:
    return driver.find_element(By.CSS_SELECTOR, "form.allocate")


def allocate(driver: WebDriver, source: int, destinations: List[int], mode: int) -> WebElement:
    """Fills the allocate form, sends it and returns its result once the service answered."""
    form = allocate_form(driver)
    Select(form.find_element(By.NAME, "source")).select_by_value(str(source))
    for box in form.find_elements(By.NAME, "destination"):
        if box.is_enabled() and box.is_selected() != (int(box.get_attribute("value"))
                                                      in destinations):
            box.click()
    form.find_element(By.CSS_SELECTOR, f'input[name=mode][value="{mode}"]').click()
    form.find_element(By.CSS_SELECTOR, "button[data-action=allocate]").click()
    result = form.find_element(By.CLASS_NAME, "allocate-result")
    waiting(driver).until(lambda d: result.get_attribute("data-kind") in ("done", "refused"))
    return result


def test_allocate_shows_the_line_it_got_or_each_lines_reason(
        service: Service, sim: Simulation, browser: WebDriver) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, 1, 2, 0)
        bob.set_route(CHASSIS, 1, 2, 3)  # bob routes line 3, reserves line 1
        bob.reserve(CHASSIS, 2, 1)
    open_page(browser, service)
    set_client(browser, "carol")

    result = allocate(browser, 1, [2], 0)
    assert result.get_attribute("data-kind") == "done", result.text
    assert result.find_element(By.CLASS_NAME, "allocated-line").text == "line 2"
    assert "carol got line 2: route 1:2>2:2, mode 0" in result.text
    assert wait_until(lambda: (1, 2, 2, 0) in sim.routes(), WAIT)
    assert ("1:2>2:2", "carol", 0) in held(service)
    says(browser, 1, 2, "route 1:2>2:2 of carol")

    result = allocate(browser, 1, [3], 0)  # across both bridges: line 4, the lowest left
    assert "carol got line 4: route 1:4>3" in result.text, result.text
    assert wait_until(lambda: {(1, 2, 4, 0), (2, 3, 4, 0)} <= sim.routes(), WAIT)

    # Mode 1 only on lines 0 to 3, and each of them is taken: the reason for every one.
    bridges_before = sim.routes()
    result = allocate(browser, 2, [1], 1)
    assert result.get_attribute("data-kind") == "refused"
    assert "No line was allocated: conflict: no free line" in result.text, result.text
    reasons = result.find_elements(By.CSS_SELECTOR, ".allocate-reasons li")
    assert [item.get_attribute("data-line") for item in reasons] == ["0", "1", "2", "3"]
    assert all(re.fullmatch(r"line \d: .+", item.text) for item in reasons), [
        item.text for item in reasons]
    assert sim.routes() == bridges_before


def post(service: Service, client: str, path: str, body: Json) -> Json:
    with service.client(client) as sender:
        return sender.request("POST", path, {"client": client, **body})


COMPOSITES = [  # body's source and destinations, the route's name, its library routes, and
    # the words of segment lines 1:5, 2:5, 3:5 (None: one arrow per bridge, no through-arrow)
    (1, [3], "1:5>3", {(1, 2, 5, 0), (2, 3, 5, 0)}, ["drives 1→3", "via 1→3", "in from 1"]),
    (3, [1], "3:5>1", {(3, 2, 5, 0), (2, 1, 5, 0)}, ["in from 3", "via 3→1", "drives 3→1"]),
    (2, [1, 3], "2:5>1,3", {(2, 1, 5, 0), (2, 3, 5, 0)}, None),
]


def box_of(driver: WebDriver, element: WebElement) -> Dict[str, float]:
    return driver.execute_script(
        "const box = arguments[0].getBoundingClientRect();"
        "return {top: box.top, bottom: box.bottom, left: box.left, right: box.right};", element)


@pytest.mark.parametrize("source,destinations,name,parts,words", COMPOSITES,
                         ids=[case[2] for case in COMPOSITES])
def test_a_route_across_both_bridges_is_one_arrow_and_is_cleared_whole(
        service: Service, sim: Simulation, browser: WebDriver, source: int,
        destinations: List[int], name: str, parts: set, words: List[str]) -> None:
    service.start()
    post(service, "alice", f"{CHASSIS_PATH}/set",
         {"sourceSegment": source, "sourceLine": 5, "destinations": destinations})
    assert sim.routes() == parts
    open_page(browser, service)
    set_client(browser, "alice")
    says(browser, 1, 5, f"route {name} of alice, mode 0")
    says(browser, 2, 5, f"route {name} of alice, mode 0")
    assert "(here its part 2:5>" in spoken(browser, 2, 5) or "(here its part 3:5>" in spoken(
        browser, 2, 5)
    arrows = browser.find_elements(By.CSS_SELECTOR, ".through-arrow")
    heads = [bridge_line(browser, bridge, 5).find_elements(By.CSS_SELECTOR, ".arrow-head")
             for bridge in (1, 2)]
    if words is None:  # from segment 2 to both others: an arrow on each bridge, outwards
        assert arrows == [] and all(len(head) == 1 for head in heads)
        assert shown_text(segment_line(browser, 2, 5)) == "drives 2→1,3"
    else:
        assert [arrow.get_attribute("data-route") for arrow in arrows] == [name]
        assert heads == [[], []]  # no arrow of their own: the one arrow crosses them
        arrow = box_of(browser, arrows[0])
        upper = box_of(browser, bridge_line(browser, 1, 5).find_element(By.CSS_SELECTOR,
                                                                         "rect.cell"))
        lower = box_of(browser, bridge_line(browser, 2, 5).find_element(By.CSS_SELECTOR,
                                                                         "rect.cell"))
        assert arrow["top"] <= upper["top"] + 10 and arrow["bottom"] >= lower["bottom"] - 10
        assert upper["left"] <= arrow["left"] and arrow["right"] <= upper["right"]
        head = box_of(browser, arrows[0].find_element(By.CSS_SELECTOR, ".arrow-head"))
        towards = lower if source == 1 else upper
        assert towards["top"] <= head["top"] and head["bottom"] <= towards["bottom"]
        assert [shown_text(segment_line(browser, segment, 5)) for segment in (1, 2, 3)] == words
        assert "crossed by route " + name in segment_line(browser, 2, 5).get_attribute(
            "aria-label")

    bridge_line(browser, 2, 5).click()  # one part's line clears the whole route
    click_in_panel(browser, "clear")
    assert wait_until(lambda: sim.routes() == set(), WAIT)
    assert held(service) == []
    says(browser, 1, 5, "free")
    says(browser, 2, 5, "free")
    assert browser.find_elements(By.CSS_SELECTOR, ".through-arrow") == []


def lease_left(driver: WebDriver, bridge: int, line: int) -> int:
    """The seconds a bridge line's lease text shows as left."""
    shown = bridge_line(driver, bridge, line).find_element(By.CSS_SELECTOR, ".lease-text")
    match = re.fullmatch(r"lease (\d+):(\d\d)", driver.execute_script(
        "return arguments[0].textContent", shown))
    assert match, shown.text
    return int(match.group(1)) * 60 + int(match.group(2))


def test_a_leased_route_counts_its_time_down_and_goes_when_the_lease_ends(
        service: Service, sim: Simulation, browser: WebDriver) -> None:
    service.start()
    long = post(service, "alice", "/v1/leases", {"chassis": CHASSIS, "seconds": 120})["lease"]
    short = post(service, "alice", "/v1/leases", {"chassis": CHASSIS, "seconds": 4})["lease"]
    post(service, "alice", f"{CHASSIS_PATH}/set", {"sourceSegment": 1, "sourceLine": 5,
                                                   "destinationSegment": 2,
                                                   "lease": long["id"]})
    post(service, "alice", f"{CHASSIS_PATH}/set", {"sourceSegment": 3, "sourceLine": 6,
                                                   "destinationSegment": 2,
                                                   "lease": short["id"]})
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 2)  # no lease: its time set, as before
        alice.lease_renew(long["id"])
    open_page(browser, service)
    # The latest changes name the lease taken and renewed, and its new end.
    changes = [item.find_element(By.CLASS_NAME, "what").text
               for item in browser.find_elements(By.CSS_SELECTOR, "#changes li")]
    for words in ["took lease " + long["id"] + " until ", "renewed lease " + long["id"] +
                  " until "]:
        assert any(re.fullmatch(re.escape(words) + r"\d\d:\d\d:\d\d", text)
                   for text in changes), changes

    says(browser, 1, 5, "under lease " + long["id"] + " until ")
    first = lease_left(browser, 1, 5)
    assert 100 <= first <= 120
    waiting(browser, 3.0).until(lambda d: lease_left(d, 1, 5) < first,
                                "the lease's time left did not count down")
    assert bridge_line(browser, 1, 2).find_elements(By.CSS_SELECTOR, ".lease-text") == []
    assert "under lease" not in spoken(browser, 1, 2)
    table = browser.find_element(By.CSS_SELECTOR, ".as-text")
    table.find_element(By.TAG_NAME, "summary").click()
    left = [cell.text for cell in table.find_elements(By.CSS_SELECTOR, "td .lease-left")]
    assert len(left) == 2 and all(re.fullmatch(r"\d+:\d\d left", text) for text in left), left

    # The short lease runs out: the service clears its route, and the page shows it gone.
    says(browser, 2, 6, "free")
    assert sim.routes() == {(1, 2, 5, 0), (1, 2, 2, 0)}
    waiting(browser).until(lambda d: any(
        item.find_element(By.CLASS_NAME, "who").text == "lease-expiry"
        for item in d.find_elements(By.CSS_SELECTOR, "#changes li")))
