#!/usr/bin/env python3
# Checks that each library's compiler search path shows only the folders it may include: for every
# library of the build it asks the compiler (with that library's own flags from compile_commands.json)
# whether one header of each source folder and of each library's embedded files can be found, and fails on
# any visible against the layering or hidden although allowed, and on a library without a rule.
import json
import re
import shlex
import subprocess
import sys

# What a library may see, by owner: each source folder (core/url/ and platform/gtk/ are libraries of their own
# inside another library's folder) and each library's generated headers of embedded files ("embedded:<owner>").
URL = {"core/url"}
CORE = URL | {"core", "embedded:core"}
PLATFORM = CORE | {"platform"}
GTK = PLATFORM | {"platform/gtk", "embedded:icons"}
APP = CORE | {"single_convert", "batch_convert", "smart_cutter", "services", "embedded:services", "options",
              "platform", "app", "embedded:app"}
ALLOWED = {
    "plenatrix_url": URL,
    # The version source is compiled with the core library's include root.
    "plenatrix_version": URL | {"core", "embedded:core"},
    "plenatrix_core": CORE,
    "plenatrix_single_convert": CORE | {"single_convert"},
    "plenatrix_batch_convert": CORE | {"batch_convert"},
    "plenatrix_smart_cutter": CORE | {"smart_cutter"},
    "plenatrix_services": CORE | {"services", "embedded:services"},
    "plenatrix_options": CORE | {"options"},
    "plenatrix_platform": PLATFORM,
    "plenatrix_icons": CORE | {"embedded:icons"},
    "plenatrix_platform_gtk": GTK,
    "plenatrix_app": APP,
    "plenatrix_main": APP | GTK,
    # The package tests' executable of a later version: the entry's objects with another version source.
    "plenatrix_next_version": APP | GTK,
}
# Targets that are not part of the layering: the test support reaches every source folder.
UNLAYERED = {"plenatrix_test_support"}
# One header of each owner.
PROBE = {
    "core/url": "core/url/url.h",
    "core": "core/result.h",
    "embedded:core": "embedded/media_format_file.h",
    "single_convert": "single_convert/commands.h",
    "batch_convert": "batch_convert/commands.h",
    "smart_cutter": "smart_cutter/commands.h",
    "services": "services/commands.h",
    "embedded:services": "embedded/extension_files.h",
    "options": "options/commands.h",
    "platform": "platform/headless_shell.h",
    "platform/gtk": "platform/gtk/gtk_shell.h",
    "embedded:icons": "embedded/app_icon_files.h",
    "app": "app/host.h",
    "embedded:app": "embedded/page_files.h",
}
LIBRARY = re.compile(r"CMakeFiles/(plenatrix_\w+)\.dir/")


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
        found = LIBRARY.search(entry.get("output", "") + " " + entry.get("command", ""))
        if found:
            seen.setdefault(found.group(1), entry)
    problems = []
    # Every library of the build has its rule, and every rule a library.
    for library in sorted(set(seen) - set(ALLOWED) - UNLAYERED):
        problems.append(f"{library} has no layering rule")
    missing = [library for library in ALLOWED if library not in seen]
    if missing:
        problems.append(f"no compile command for {', '.join(missing)}")
    for library, entry in seen.items():
        if library not in ALLOWED:
            continue
        compiler = (shlex.split(entry["command"]) if "command" in entry else entry["arguments"])[0]
        flags = flags_of(entry)
        for owner, header in PROBE.items():
            expected = owner in ALLOWED[library]
            if visible(compiler, flags, header, entry["directory"]) != expected:
                state = "hidden from" if expected else "visible to"
                problems.append(f"{header} is {state} {library}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
