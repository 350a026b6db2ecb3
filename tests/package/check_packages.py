#!/usr/bin/env python3
# Checks of `make package`'s outputs: the .deb's fields and files, the self-update tarball's layout and
# reproducibility, the launcher entry, AppStream metadata and manual page, and installing and removing the .deb.
# Usage: check_packages.py --build DIR --source DIR --version X.Y.Z CHECK
import argparse
import gzip
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

APP_ID = "com.brindlewick.plenatrix"
SKIP = 77


def run(*command, env=None, check=True, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, env=env, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def icon_sizes(source):
    names = os.listdir(os.path.join(source, "platform/install/icons"))
    return sorted(n[:-4] for n in names if re.fullmatch(r"\d+x\d+\.png", n))


def page_input_types(source):
    table = json.load(open(os.path.join(source, "core/media_formats.json")))
    types = []
    for entry in table["extensions"]:
        if "page_input" in entry["uses"] and entry["content_type"] not in types:
            types.append(entry["content_type"])
    return types


def last_commit_time(source):
    return int(run("git", "-C", source, "log", "-1", "--format=%ct").stdout.strip())


def tarball_path(a):
    return os.path.join(a.build, f"Plenatrix-{a.version}-linux-x86_64.tar.gz")


def deb_path(a):
    return os.path.join(a.build, f"plenatrix_{a.version}_amd64.deb")


def check_debian_package(a):
    deb = deb_path(a)
    info = run("dpkg-deb", "-I", deb).stdout
    fields = {}
    for name in ["Package", "Version", "Architecture", "Depends", "Recommends", "Section"]:
        fields[name] = run("dpkg-deb", "-f", deb, name).stdout.strip()
        expect(f" {name}: " in info, f"dpkg-deb -I shows no {name}:\n{info}")
    expect(fields["Package"] == "plenatrix", fields)
    expect(fields["Version"] == a.version, fields)
    expect(fields["Architecture"] == "amd64", fields)
    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}
    # The shared libraries' packages come from dpkg-shlibdeps; the plugins and certificates are named.
    for package in ["libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1",
                    "libcurl4", "libarchive13", "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-libav",
                    "ca-certificates"]:
        expect(package in depends, f"Depends lacks {package}: {fields['Depends']}")
    expect("ffmpeg" not in depends, f"ffmpeg is a dependency: {fields['Depends']}")
    expect([r.strip() for r in fields["Recommends"].split(",")] == ["ffmpeg"], fields["Recommends"])

    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files = {}
    for line in listing:
        parts = line.split()
        path = parts[5][1:] if parts[5].startswith("./") else parts[5]
        if not parts[0].startswith("d"):
            files[path] = (parts[0], parts[1])
    expected = {
        "/usr/bin/plenatrix", f"/usr/share/applications/{APP_ID}.desktop",
        f"/usr/share/metainfo/{APP_ID}.metainfo.xml", "/usr/share/man/man1/plenatrix.1.gz",
    } | {f"/usr/share/icons/hicolor/{size}/apps/{APP_ID}.png" for size in icon_sizes(a.source)}
    expect(set(files) == expected, f"the package holds {sorted(files)}, not {sorted(expected)}")
    expect(files["/usr/bin/plenatrix"] == ("-rwxr-xr-x", "root/root"), files["/usr/bin/plenatrix"])
    for path, (mode, owner) in files.items():
        expect(owner == "root/root", f"{path} belongs to {owner}")
        if path != "/usr/bin/plenatrix":
            expect(mode == "-rw-r--r--", f"{path} has mode {mode}")

    # The manual page is the generated one, compressed.
    with tempfile.TemporaryDirectory() as unpacked:
        run("dpkg-deb", "-x", deb, unpacked)
        manual = gzip.open(os.path.join(unpacked, "usr/share/man/man1/plenatrix.1.gz")).read()
        expect(manual == open(os.path.join(a.build, "install-data/plenatrix.1"), "rb").read(), "the manual page differs")
        executable = os.path.join(unpacked, "usr/bin/plenatrix")
        expect(run(executable, "--version").stdout == a.version + "\n", "the packaged executable's version")
        expect("not stripped" not in run("file", executable).stdout, "the packaged executable is not stripped")


def tar_entries(path):
    with tarfile.open(path, "r:gz") as archive:
        return archive.getmembers()


def check_tarball(a):
    path = tarball_path(a)
    entries = tar_entries(path)
    names = [e.name for e in entries]
    icons = [f"icons/hicolor/{size}/apps/{APP_ID}.png" for size in icon_sizes(a.source)]
    files = ["plenatrix", f"{APP_ID}.desktop", f"{APP_ID}.metainfo.xml", "plenatrix.1", *icons]
    folders = sorted({"icons", "icons/hicolor"} | {os.path.dirname(i) for i in icons} |
                     {os.path.dirname(os.path.dirname(i)) for i in icons})
    expect(sorted(names) == sorted(files + folders), f"the package holds {names}")
    # Sorted by name within each folder (GNU tar --sort=name), as the byte-order sort of the paths gives.
    expect(names == sorted(names, key=lambda n: n.split("/")), f"entries are not sorted: {names}")
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or last_commit_time(a.source))
    for e in entries:
        expect((e.uid, e.gid, e.uname, e.gname) == (0, 0, "", ""), f"{e.name} belongs to {e.uname}:{e.gname}")
        expect(e.mtime == epoch, f"{e.name} has time {e.mtime}, not {epoch}")
        wanted = 0o755 if e.isdir() or e.name == "plenatrix" else 0o644
        expect(e.mode == wanted, f"{e.name} has mode {oct(e.mode)}")
        expect(e.isdir() or e.isfile(), f"{e.name} is neither a file nor a folder")

    with tempfile.TemporaryDirectory() as unpacked:
        run("tar", "-xzf", path, "-C", unpacked)
        expect(run(os.path.join(unpacked, "plenatrix"), "--version").stdout == a.version + "\n", "the version")
        for name in [f"{APP_ID}.desktop", f"{APP_ID}.metainfo.xml", "plenatrix.1"]:
            packed = open(os.path.join(unpacked, name), "rb").read()
            expect(packed == open(os.path.join(a.build, "install-data", name), "rb").read(), f"{name} differs")
        for size in icon_sizes(a.source):
            packed = open(os.path.join(unpacked, f"icons/hicolor/{size}/apps/{APP_ID}.png"), "rb").read()
            expect(packed == open(os.path.join(a.source, f"platform/install/icons/{size}.png"), "rb").read(), size)


def check_reproducible_tarball(a):
    path = tarball_path(a)
    first = open(path, "rb").read()
    os.remove(path)
    # Packed again from fresh copies (new file times), with another umask and time zone.
    env = dict(os.environ, TZ="Asia/Tokyo")
    run("cmake", "--build", a.build, "--target", "package_tarball", env=env, preexec_fn=lambda: os.umask(0o077))
    expect(open(path, "rb").read() == first, "packing twice gave different bytes")
    # SOURCE_DATE_EPOCH sets every entry's time.
    with tempfile.TemporaryDirectory() as scratch:
        other = os.path.join(scratch, "other.tar.gz")
        script = os.path.join(a.source, "platform/install/make-tarball.sh")
        run("sh", script, os.path.join(a.build, "plenatrix"), os.path.join(a.build, "install-data"),
            os.path.join(a.source, "platform/install/icons"), other, a.source,
            env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        expect({e.mtime for e in tar_entries(other)} == {1700000000}, "SOURCE_DATE_EPOCH is not the entries' time")


def desktop_entry(path):
    values = {}
    for line in open(path, encoding="utf-8"):
        if "=" in line and not line.startswith("#"):
            key, value = line.rstrip("\n").split("=", 1)
            values[key] = value
    return values


def check_desktop_metadata(a):
    data = os.path.join(a.build, "install-data")
    desktop = os.path.join(data, f"{APP_ID}.desktop")
    # Hints are allowed (Network is a second main category beside AudioVideo, on purpose); nothing worse.
    validated = run("desktop-file-validate", desktop, check=False)
    report = validated.stdout + validated.stderr
    expect(validated.returncode == 0 and not re.search(r": (error|warning): ", report),
           f"desktop-file-validate:\n{report}")
    metainfo = os.path.join(data, f"{APP_ID}.metainfo.xml")
    run("appstreamcli", "validate", "--no-net", metainfo)

    entry = desktop_entry(desktop)
    expect(entry["Exec"] == "plenatrix %F", entry["Exec"])
    expect(entry["Icon"] == APP_ID, entry["Icon"])
    expect(entry["Categories"] == "AudioVideo;Audio;Video;Network;", entry["Categories"])
    expect(entry["MimeType"].split(";")[:-1] == page_input_types(a.source), entry["MimeType"])

    text = open(metainfo, encoding="utf-8").read()
    release = re.search(r'<release version="([^"]+)" date="(\d{4}-\d{2}-\d{2})"/>', text)
    expect(release and release.group(1) == a.version, "the release entry's version")
    expect(f"<launchable type=\"desktop-id\">{APP_ID}.desktop</launchable>" in text, "the launchable")
    expect(f"/v{a.version}/Plenatrix-{a.version}-screenshot.png</image>" in text, "the screenshot's address")
    expect(os.path.exists(os.path.join(a.build, f"Plenatrix-{a.version}-screenshot.png")), "the screenshot asset")

    # The manual page is well-formed, and it and --help name the same command forms and settings.
    manual = os.path.join(data, "plenatrix.1")
    checked = run("groff", "-man", "-ww", "-z", manual)
    expect(checked.stderr == "", f"groff warns:\n{checked.stderr}")
    rendered = run("groff", "-man", "-Tutf8", "-P-cbou", manual).stdout.replace("\u2010", "-").replace("\u2212", "-")
    expect(f"Plenatrix {a.version}" in rendered, "the manual page's version")
    usage = run(os.path.join(a.build, "plenatrix"), "--help").stdout
    help_words = set(re.findall(r"(?<![\w-])(--[a-z]+|call)(?![\w-])", usage.split("\nSettings")[0]))
    manual_words = set(re.findall(r"(?<![\w-])(--[a-z]+|call)(?![\w-])", rendered.split("ENVIRONMENT")[0]))
    expect(help_words == manual_words, f"--help names {sorted(help_words)}, the manual {sorted(manual_words)}")
    help_settings = set(re.findall(r"PLENATRIX_[A-Z0-9_]+", usage))
    manual_settings = set(re.findall(r"PLENATRIX_[A-Z0-9_]+", rendered))
    expect(help_settings and help_settings == manual_settings,
           f"settings: --help {sorted(help_settings)}, manual {sorted(manual_settings)}")


def snapshot(roots):
    paths = {"/", *roots}
    for root in roots:
        for folder, dirs, names in os.walk(root):
            for name in dirs + names:
                paths.add(os.path.join(folder, name))
    return paths


def apt_get(*arguments):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run("apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *arguments, env=env)


def installed():
    status = run("dpkg-query", "-W", "-f=${Status}", "plenatrix", check=False).stdout
    return "installed" in status and "not-installed" not in status


def check_install_and_remove(a):
    if os.geteuid() != 0:
        print("installing the package needs root; skipped")
        return SKIP
    expect(not installed(), "plenatrix is already installed on this machine; remove it first")
    roots = ["/usr", "/etc", "/opt", "/var/lib"]
    before = snapshot(roots)
    try:
        # Installed, then taken away by each of the two ways.
        for step in ["remove", "purge"]:
            apt_get("install", "--no-install-recommends", os.path.abspath(deb_path(a)))
            expect(run("/usr/bin/plenatrix", "--version").stdout == a.version + "\n", "the installed version")
            ours = [os.path.normpath(p) for p in run("dpkg", "-L", "plenatrix").stdout.splitlines() if p.strip()]
            for path in ["/usr/bin/plenatrix", f"/usr/share/applications/{APP_ID}.desktop",
                         f"/usr/share/metainfo/{APP_ID}.metainfo.xml", "/usr/share/man/man1/plenatrix.1.gz",
                         f"/usr/share/icons/hicolor/256x256/apps/{APP_ID}.png"]:
                expect(path in ours and os.path.isfile(path), f"{path} is not installed")
            apt_get(step, "plenatrix")
            expect(not installed(), f"plenatrix is still installed after {step}")
            after = snapshot(roots)
            left = [p for p in ours if os.path.lexists(p) and p not in before]
            new = sorted(p for p in after - before if "plenatrix" in p.lower())
            expect(not left and not new, f"after {step}: left {left}, new {new}")
    finally:
        if installed():
            apt_get("purge", "plenatrix")


CHECKS = {
    "DebianPackage": check_debian_package,
    "Tarball": check_tarball,
    "ReproducibleTarball": check_reproducible_tarball,
    "DesktopMetadata": check_desktop_metadata,
    "InstallAndRemove": check_install_and_remove,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("check", choices=sorted(CHECKS))
    a = parser.parse_args()
    try:
        outcome = CHECKS[a.check](a)
    except AssertionError as failure:
        print(f"FAILED: {failure}")
        return 1
    return outcome or 0


if __name__ == "__main__":
    sys.exit(main())
