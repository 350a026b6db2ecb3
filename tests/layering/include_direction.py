#!/usr/bin/env python3
# Checks that each library's compiler search path shows only the folders it may include: for every
# library it asks the compiler (with that library's own flags from compile_commands.json) whether one
# header of each source folder can be found, and fails on any folder visible against the layering or
# hidden although allowed.
import json
import shlex
import subprocess
import sys

ALL = ["core", "single_convert", "batch_convert", "smart_cutter", "services", "options", "platform", "app"]
ALLOWED = {
    "plenatrix_url": set(),
    "plenatrix_core": {"core"},
    "plenatrix_single_convert": {"core", "single_convert"},
    "plenatrix_batch_convert": {"core", "batch_convert"},
    "plenatrix_smart_cutter": {"core", "smart_cutter"},
    "plenatrix_services": {"core", "services"},
    "plenatrix_options": {"core", "options"},
    "plenatrix_platform": {"core", "platform"},
    "plenatrix_platform_gtk": {"core", "platform"},
    "plenatrix_app": set(ALL),
}
# One header of each folder; the URL library sees only its own subfolder of core/.
PROBE = {
    "core": "core/result.h",
    "single_convert": "single_convert/commands.h",
    "batch_convert": "batch_convert/commands.h",
    "smart_cutter": "smart_cutter/commands.h",
    "services": "services/commands.h",
    "options": "options/commands.h",
    "platform": "platform/headless_shell.h",
    "app": "app/host.h",
}


def flags_of(entry):
    words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    return [w for w in words if w.startswith("-I") or w.startswith("-isystem") or w.startswith("-std=")]


def visible(compiler, flags, header, cwd):
    source = f'#if !__has_include("{header}")\n#error hidden\n#endif\n'
    run = subprocess.run([compiler, *flags, "-fsyntax-only", "-x", "c++", "-"], input=source, text=True,
                         capture_output=True, cwd=cwd)
    return run.returncode == 0


def main():
    build = sys.argv[1]
    entries = json.load(open(f"{build}/compile_commands.json"))
    seen = {}
    for entry in entries:
        for library in ALLOWED:
            if f"CMakeFiles/{library}.dir/" in entry.get("output", "") + entry.get("command", ""):
                seen.setdefault(library, entry)
    problems = []
    missing = [library for library in ALLOWED if library not in seen]
    if missing:
        problems.append(f"no compile command for {', '.join(missing)}")
    for library, entry in seen.items():
        compiler = (shlex.split(entry["command"]) if "command" in entry else entry["arguments"])[0]
        flags = flags_of(entry)
        for folder in ALL:
            expected = folder in ALLOWED[library]
            if visible(compiler, flags, PROBE[folder], entry["directory"]) != expected:
                state = "hidden from" if expected else "visible to"
                problems.append(f"{PROBE[folder]} is {state} {library}")
        if library == "plenatrix_url" and not visible(compiler, flags, "core/url/url.h", entry["directory"]):
            problems.append("core/url/url.h is hidden from plenatrix_url")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
