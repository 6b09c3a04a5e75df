#!/usr/bin/python3
"""table.py DESKTOP DELIVERER RESULTS [RUNS]: runs the delivery table RUNS times (default 1) inside a running
desktop session and writes one JSON line per row and run to RESULTS/DESKTOP.jsonl.

DELIVERER `tessory`: the real `tessory --headless` (the backend its probing picks) receives the text from `tessory-phone send` and
delivers it. DELIVERER `client`: the test's own portal client (portal-type.py) does what a portal backend can do
(keysyms for typing; the clipboard set by xclip/wl-copy and Ctrl+V for paste), to show what the desktop allows.

Rows: a Qt Wayland field and a Qt X11 field under Xwayland, each typed and pasted, with nothing or Ctrl held, and
typed a text of the layout's characters only (keys, no paste); the
clipboard mode read back by an X11 client, a Wayland client (wl-paste), and pasted by the user with Ctrl+V.

On KDE with the real Tessory, focus rows: what Tessory logs as focused (process, class, paste keys) against the window
that has the focus, as the focus moves; its KWin script unloaded when it quits or, when it was killed, by the next
Tessory; and the script running when KWin gives it the number of a script still loaded."""

import json
import os
import re
import select
import socket
import subprocess
import sys
import time

HERE = "/opt/tessory-desktops"
BIN = f"{HERE}/bin"

# The project's mixed text (tests/delivery/mixedtext.h), one round of its segments.
SEGMENTS = [
    "Hello World, ",
    "ÉCOLE café Ünïcödé ",
    "你好，世界。",
    "ひらがな カタカナ",
    "😀🎉",
    "👍🏽",
    "\n",
    "👨‍👩‍👧‍👦",
    "🇫🇷🇯🇵",
    "\t",
    "Zażółć gęślą jaźń ",
    "ÅÆØ åæø ß ",
    '123 ~!@#$%^&*()_+{}|:"<>? ',
    "e\u0301 ",
    "\n",
]
TEXT = "".join(SEGMENTS)
# Only characters of the US layout: through the portal these go as keys, not by paste.
LAYOUT_TEXT = 'Hello World, 123 ~!@#$%^&*()_+{}|:"<>?\tTab\nsecond line\n'

FIELDS = [("Qt Wayland", "wayland"), ("Qt X11 (Xwayland)", "xcb")]
# What Tessory logs of each focus change KWin's script reports: the process and the window class, never a title.
FOCUS_REPORT = re.compile(r"\[Focus\] KWin 报告(?:当前窗口 · PID (\d+) · 类 (\S*) · 粘贴键 (\S+)|没有窗口获得焦点)")
PORT = 8888


def log(message):
    print(f"table: {message}", file=sys.stderr, flush=True)


def read_line(process, seconds):
    """The next line the process prints, or None after SECONDS."""
    deadline = time.monotonic() + seconds
    buffer = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.2)
        if ready:
            byte = os.read(process.stdout.fileno(), 1)
            if not byte:
                return None
            if byte == b"\n":
                return buffer.decode(errors="replace")
            buffer += byte
        elif process.poll() is not None:
            return None
    return None


class Probe:
    """A focused Qt text field that mirrors its text into a file."""

    def __init__(self, platform, path):
        self.path = path
        env = dict(os.environ, QT_QPA_PLATFORM=platform)
        self.process = subprocess.Popen(
            [f"{BIN}/tessory_probe", "--output", path], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        self.focused = read_line(self.process, 20) == "focused"

    def text(self):
        try:
            with open(self.path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def settle(self, expected, seconds=120, quiet=4):
        """Waits until the field holds `expected`, or stops changing for `quiet` seconds after a change (or 20 s
        without any)."""
        deadline = time.monotonic() + seconds
        last, changed = self.text(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.25)
            now = self.text()
            if now == expected:
                return now
            if now != last:
                last, changed = now, time.monotonic()
            elif time.monotonic() - changed > (quiet if now else 20):
                return now
        return self.text()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class CtrlHeld:
    """Ctrl held down through a portal session of the test's own (its own consent on GNOME)."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["python3", f"{HERE}/portal-type.py", "hold"], stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        self.held = read_line(self.process, 60) == "held"
        time.sleep(1)  # focus comes back to the field after the consent dialog

    def release(self):
        try:
            self.process.stdin.close()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()


def set_clipboard(desktop, text):
    """The clipboard as a background program sets it: data-control on KDE, an Xwayland owner on GNOME."""
    if desktop == "kde":
        command = ["wl-copy", "--type", "text/plain;charset=utf-8"]
    else:
        command = ["xclip", "-selection", "clipboard", "-i"]
    # Both fork a server that keeps the selection; nothing waits for it.
    subprocess.run(command, input=text.encode(), timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_clipboard(reader):
    commands = {
        "x11": ["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
        # wl-paste reads through data-control where offered, else through a surface of its own (GNOME).
        "wayland": ["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"],
    }
    try:
        result = subprocess.run(commands[reader], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if result.returncode != 0:
        return None, result.stderr.decode(errors="replace").strip()[:80] or f"exit {result.returncode}"
    return result.stdout.decode("utf-8", errors="replace"), ""


class Tessory:
    """The real tessory. The phone's "keyboard" and "paste" modes both paste; --type-keys types them instead (and
    pastes what the keys cannot type)."""

    def __init__(self, results, desktop, type_keys):
        self.log = open(f"{results}/{desktop}.tessory.log", "a")
        self.log_start = self.log.tell()
        env = dict(os.environ, QT_QPA_PLATFORM="wayland")
        self.process = subprocess.Popen(
            # No --input: the backend is the one Tessory's probing picks on this desktop.
            [f"{BIN}/tessory", "--headless", "--lan-port", str(PORT)] + (["--type-keys"] if type_keys else []),
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=self.log,
        )
        deadline = time.monotonic() + 30
        self.up = False
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", PORT), 1).close()
                self.up = True
                break
            except OSError:
                time.sleep(0.2)

    def backend(self):
        """The permission line's input= and reason, as Tessory logged them."""
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            lines = [line.strip() for line in f if "input=" in line]
        if not lines:
            return "no permission line in the log"
        found = re.search(r'input=\S+ reason="[^"]*"', lines[0])
        return found.group(0) if found else lines[0]

    def lines(self, marker):
        """This Tessory's log lines that hold `marker`."""
        self.log.flush()
        with open(self.log.name, "rb") as f:
            f.seek(self.log_start)
            text = f.read().decode("utf-8", errors="replace")
        return [line.strip() for line in text.splitlines() if marker in line]

    def focus(self):
        """The focused window as Tessory last logged it: (pid, class, paste keys), (0, "", "") for none, None before
        any report."""
        seen = None
        for line in self.lines("[Focus] KWin 报告"):
            found = FOCUS_REPORT.search(line)
            if found:
                seen = (int(found.group(1)), found.group(2), found.group(3)) if found.group(1) else (0, "", "")
        return seen

    def deliver(self, desktop, mode, text):
        """Sends the text as the phone does; returns the acknowledgement's status (or why there was none)."""
        result = subprocess.run(
            [f"{BIN}/tessory-phone", "--port", str(PORT), "--mode", mode, "--timeout", "120", "send", text],
            capture_output=True,
            timeout=180,
        )
        for line in result.stdout.decode(errors="replace").splitlines():
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if message.get("type") == "delivery_ack":
                data = message.get("data") or {}
                return data.get("status", "?") + (f" ({data['error']})" if data.get("error") else "")
        return f"no ack (exit {result.returncode})"

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class Client:
    """What the desktop lets any portal client do, measured with the test's own."""

    up = True

    def deliver(self, desktop, mode, text):
        if mode == "clipboard":
            set_clipboard(desktop, text)
            return "set"
        if mode == "paste":
            set_clipboard(desktop, text)
            command = ["python3", f"{HERE}/portal-type.py", "paste"]
            result = subprocess.run(command, capture_output=True, timeout=120)
        else:
            with open("/tmp/table-text.txt", "w", encoding="utf-8") as f:
                f.write(text)
            command = ["python3", f"{HERE}/portal-type.py", "keys", "/tmp/table-text.txt"]
            result = subprocess.run(command, capture_output=True, timeout=600)
        return "sent" if result.returncode == 0 else f"portal client exit {result.returncode}"

    def close(self):
        pass


def portal_keys(results, desktop):
    """How many keysyms and how many Ctrl+V (V's key code pressed) went through the portal so far, from the
    session's call log."""
    time.sleep(0.5)  # the monitor writes each call as it sees it
    try:
        with open(f"{results}/{desktop}.portal-calls.log", encoding="utf-8", errors="replace") as f:
            calls = f.read().split("method call ")
    except OSError:
        return 0, 0
    keysyms = sum(1 for call in calls if "member=NotifyKeyboardKeysym" in call and re.search(r"uint32 1\s*$", call))
    pastes = sum(
        1
        for call in calls
        if "member=NotifyKeyboardKeycode" in call and re.search(r"int32 47\s+uint32 1\s*$", call)
    )
    return keysyms, pastes


def how_it_went(before, after):
    keysyms, pastes = after[0] - before[0], after[1] - before[1]
    parts = ([f"{keysyms} keys"] if keysyms else []) + (["Ctrl+V"] * bool(pastes))
    return " + ".join(parts) or "no key"


def describe(arrived, expected):
    if arrived is None:
        return "nothing readable"
    if arrived == expected:
        return "exact"
    if not arrived:
        return "nothing arrived"
    common = 0
    while common < min(len(arrived), len(expected)) and arrived[common] == expected[common]:
        common += 1
    shown = arrived if len(arrived) <= 90 else arrived[:87] + "..."
    return f"{len(arrived)} of {len(expected)} characters, first {common} right: {json.dumps(shown, ensure_ascii=False)}"


def start(deliverer_name, results, desktop, type_keys, record):
    deliverer = Tessory(results, desktop, type_keys) if deliverer_name == "tessory" else Client()
    if not deliverer.up:
        record("tessory start", outcome="tessory did not listen on its LAN port (see its log)", exact=False)
        deliverer.close()
        return None
    time.sleep(2)  # a consent dialog at start is answered by the watcher
    return deliverer


def run_cases(cases, deliverer, run, desktop, results, record):
    for n, (row, platform, mode, held, text) in enumerate(cases):
        probe = Probe(platform, f"/tmp/probe-{run}-{mode}-{n}.txt")
        if not probe.focused:
            record(row, outcome="the field never got the focus", exact=False)
            probe.close()
            continue
        hold = CtrlHeld() if held else None
        if hold and not hold.held:
            record(row, outcome="Ctrl could not be held (no portal session)", exact=False)
            hold.release()
            probe.close()
            continue
        before = portal_keys(results, desktop)
        ack = deliverer.deliver(desktop, mode, text)
        arrived = probe.settle(text)
        if hold:
            hold.release()
        probe.close()
        record(row, ack=ack, exact=arrived == text, outcome=describe(arrived, text),
            sent=how_it_went(before, portal_keys(results, desktop)))


def focus_rows(tessory, run, record):
    """KDE: the KWin script loaded, and what Tessory believes is focused follows the focused field's process."""
    loaded = tessory.lines("[Focus] 通过 KWin 脚本读取当前窗口")
    refused = tessory.lines("[Focus] KWin 未")
    said = [line[line.index("[Focus]"):] for line in tessory.lines("[Focus]") if "KWin 报告" not in line]
    outcome = " | ".join(said) or "no [Focus] line"
    record("focus: KWin script loaded", exact=bool(loaded) and not refused, outcome=outcome)

    def check(row, process, expected_class, paste="Ctrl+V", expected_pid=None):
        expected_pid = process.pid if expected_pid is None else expected_pid

        def matches(seen):
            return bool(seen) and seen[0] == expected_pid and expected_class in seen[1].lower() and seen[2] == paste

        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not matches(tessory.focus()):
            time.sleep(0.2)
        seen = tessory.focus()
        believed = f"pid {seen[0]}, class {seen[1] or '-'}, paste {seen[2] or '-'}" if seen else "no focus report"
        record(row, exact=matches(seen), outcome=f"{believed} (the window: pid {process.pid}, class ~{expected_class})")

    wayland = Probe("wayland", f"/tmp/focus-{run}-wayland.txt")
    check("focus: Qt Wayland field", wayland.process, "tessory_probe")
    x11 = Probe("xcb", f"/tmp/focus-{run}-x11.txt")
    check("focus: Qt X11 field (Xwayland), opened over it", x11.process, "tessory_probe")
    x11.close()
    check("focus: back to the Qt Wayland field when the X11 one closed", wayland.process, "tessory_probe")
    if os.path.exists("/usr/bin/xterm"):
        terminal = subprocess.Popen(["xterm"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check("focus: xterm (Xwayland)", terminal, "xterm", "Shift+Insert")
        terminal.terminate()
        terminal.wait(5)
        check("focus: back to the Qt Wayland field when xterm closed", wayland.process, "tessory_probe")
    # An Xt client leaves _NET_WM_PID unset: KWin reports no process (0), and Tessory knows the window by its id.
    message = subprocess.Popen(["xmessage", "focus"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("focus: xmessage (Xwayland, no _NET_WM_PID)", message, "xmessage", expected_pid=0)
    message.terminate()
    message.wait(5)
    wayland.close()


def script_loaded(pid):
    """KWin's answer to whether the focus script of Tessory `pid` is loaded: "(true,)", "(false,)" or an error."""
    return kwin_scripting("isScriptLoaded", f"tessory-focus-{pid}")


def script_unloaded(tessory, record):
    """After Tessory quits, KWin no longer holds its script."""
    answer = script_loaded(tessory.process.pid)
    record("focus: script unloaded when Tessory quit", exact=answer == "(false,)", outcome=f"isScriptLoaded: {answer}")


def kwin_scripting(method, *arguments):
    """A call to KWin's script loader; its answer as gdbus prints it."""
    result = subprocess.run(
        ["gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
            f"org.kde.kwin.Scripting.{method}", *arguments],
        capture_output=True, timeout=10)
    return result.stdout.decode(errors="replace").strip() or result.stderr.decode(errors="replace").strip()[:80]


def reused_script_id(results, desktop, run, record):
    """KWin numbers a loaded script by how many it holds, so after an unload the next script can get the number, and
    the D-Bus object, of one still loaded: Tessory's script must run all the same."""
    with open("/tmp/table-idle.js", "w") as f:
        f.write("// loaded, never run\n")
    first = kwin_scripting("loadScript", "/tmp/table-idle.js", "table-first")
    second = kwin_scripting("loadScript", "/tmp/table-idle.js", "table-second")
    kwin_scripting("unloadScript", "table-first")
    tessory = Tessory(results, desktop, False)
    probe = Probe("wayland", f"/tmp/focus-{run}-reused.txt")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and (tessory.focus() or (0,))[0] != probe.process.pid:
        time.sleep(0.2)
    seen = tessory.focus()
    said = [line[line.index("[Focus]"):] for line in tessory.lines("[Focus]") if "KWin 报告" not in line]
    record("focus: script id of one still loaded", exact=bool(seen) and seen[0] == probe.process.pid,
        outcome=f"idle scripts got {first} and {second}, the first unloaded; Tessory: {' | '.join(said)}; "
        + (f"believed pid {seen[0]}" if seen else "no focus report") + f" (the field: pid {probe.process.pid})")
    probe.close()
    tessory.close()
    kwin_scripting("unloadScript", "table-second")


def kill_tessory(results, desktop):
    """A Tessory killed once its script runs, which leaves the script in KWin; its pid and KWin's answer then."""
    tessory = Tessory(results, desktop, False)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not tessory.lines("[Focus] 通过 KWin 脚本读取当前窗口"):
        time.sleep(0.2)
    tessory.process.kill()
    tessory.process.wait(10)
    tessory.log.close()
    return tessory.process.pid, script_loaded(tessory.process.pid)


def run_table(run, desktop, deliverer_name, results, record):
    """One pass over every row: the typed rows with a Tessory started with --type-keys, the pasted and clipboard
    rows with one without it, each with its own consent."""
    # The first text after consent gets a row of its own, so that what happens to it stays apart from the table.
    typed = [("first text after consent: Qt Wayland, typed", "wayland", "keyboard", None, TEXT)]
    pasted = []
    for field, platform in FIELDS:
        for held in (None, "Ctrl"):
            suffix = f", {held} held" if held else ""
            typed.append((f"{field}, typed{suffix}", platform, "keyboard", held, TEXT))
            pasted.append((f"{field}, pasted{suffix}", platform, "paste", held, TEXT))
    for field, platform in FIELDS:
        typed.append((f"layout-only text, {field}, typed", platform, "keyboard", None, LAYOUT_TEXT))

    deliverer = start(deliverer_name, results, desktop, True, record)
    if deliverer is None:
        return False
    if deliverer_name == "tessory":
        record("backend chosen", exact=True, outcome=deliverer.backend())
        if desktop == "kde":
            focus_rows(deliverer, run, record)
    run_cases(typed, deliverer, run, desktop, results, record)
    deliverer.close()
    killed = None
    if deliverer_name == "tessory" and desktop == "kde":
        script_unloaded(deliverer, record)
        killed = kill_tessory(results, desktop)

    deliverer = start(deliverer_name, results, desktop, False, record)
    if deliverer is None:
        return False
    if killed:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not deliverer.lines("[Focus] 通过 KWin 脚本读取当前窗口"):
            time.sleep(0.2)
        after = script_loaded(killed[0])
        unloaded = killed[1] == "(true,)" and after == "(false,)"
        record("focus: script of a killed Tessory, unloaded by the next", exact=unloaded,
            outcome=f"isScriptLoaded after the kill: {killed[1]}, once the next Tessory runs: {after}")
    run_cases(pasted, deliverer, run, desktop, results, record)

    ack = deliverer.deliver(desktop, "clipboard", TEXT)
    time.sleep(1)
    for reader, row in (("x11", "clipboard, read by an X11 client"), ("wayland", "clipboard, read by a Wayland client")):
        arrived, why = read_clipboard(reader)
        outcome = describe(arrived, TEXT) if arrived is not None else f"not readable: {why}"
        record(row, ack=ack, exact=arrived == TEXT, outcome=outcome)
    # What a user does with a clipboard text: Ctrl+V into a native field.
    probe = Probe("wayland", f"/tmp/probe-{run}-clipboard.txt")
    if probe.focused:
        subprocess.run(["python3", f"{HERE}/portal-type.py", "paste"], capture_output=True, timeout=120)
        arrived = probe.settle(TEXT)
        record("clipboard, Ctrl+V into Qt Wayland", ack=ack, exact=arrived == TEXT, outcome=describe(arrived, TEXT))
    else:
        record("clipboard, Ctrl+V into Qt Wayland", ack=ack, exact=False, outcome="the field never got the focus")
    probe.close()
    deliverer.close()
    if deliverer_name == "tessory" and desktop == "kde":
        reused_script_id(results, desktop, run, record)
    return True


def main():
    desktop, deliverer_name, results = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    out = open(f"{results}/{desktop}.jsonl", "w")

    def record(row, **fields):
        entry = dict(desktop=desktop, deliverer=deliverer_name, row=row, **fields)
        out.write(json.dumps(entry, ensure_ascii=False) + "\n")
        out.flush()
        log(f"{row}: {fields.get('outcome')}")

    ok = True
    for run in range(1, runs + 1):
        ok = run_table(run, desktop, deliverer_name, results, lambda row, **fields: record(row, run=run, **fields)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
