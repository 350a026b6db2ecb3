#!/usr/bin/env python3
# Writes the fuzz harnesses' seed inputs under tests/fuzz/corpus/<harness>/ (deterministic; rerun after editing).
import gzip
import io
import os
import shutil
import struct
import tarfile
import zipfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write_all(harness, seeds):
    folder = os.path.join(ROOT, harness)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# Links: what the page and the extension hand over, and the parser's corner cases.
URLS = [
    "https://www.example.com/watch?v=dQw4w9WgXcQ&list=PL+x%20y#t=1",
    "https://user:pass@example.com:8080/a/b/c?q=1#f",
    "http://EXAMPLE.com:80/./a/../b/%2e%2E/c",
    "https://xn--nxasmq6b.example/%E2%82%AC?x=%zz",
    "https://bücher.example/straße",
    "https://[2001:db8::1]:443/path",
    "http://[::ffff:192.168.0.1]/",
    "http://0x7f.1/",
    "http://192.168.0.257/",
    "http://1.2.3.4.5/",
    "http://4294967295/",
    "file:///C:/dir/../file.txt",
    "file://host/share/file",
    "file:c:\\foo\\bar.html",
    "//example.com/protocol-relative",
    "../../up/and?query#frag",
    "?only-query",
    "#only-fragment",
    "mailto:someone@example.com",
    "data:text/plain,hello%20world",
    "javascript:alert(1)",
    "blob:https://example.com/uuid",
    "ws://127.0.0.1:9001/socket",
    "non-special://host:99/p?q",
    "sc:\\../",
    "https://example.com/a\tb\nc\rd",
    "  https://example.com/ trimmed  ",
    "https://ex%41mple.com/",
    "https://exa mple.com/",
    "https://example.com:65536/",
    "https://example.com:/empty-port",
    "https://@example.com/empty-credentials",
    "https://a:b:c@example.com/",
    "https://example.com/?a=1&b=2&a=3&c&=d&e=&%26=%3D+x",
    "https://m.youtube.com/shorts/abc123?feature=share",
    "https://youtu.be/dQw4w9WgXcQ?si=xyz",
    "http://example.com/\u00e9\u0301\ufeff",
    "https://example.com/\\back\\slashes",
    "HTTPS://EXAMPLE.COM./trailing-dot",
    "https://xn--/",
]

PAYLOADS = [
    '{"token":"9f86d081884c7d659a2feaa0c55ad015","urls":["https://www.youtube.com/watch?v=a","https://vimeo.com/1"]}',
    '{"token":"t","urls":[]}',
    '{"urls":["https://a.example/"],"token":"t","version":2,"extra":{"nested":[1,2,{"x":null}]}}',
    '{"token":"t","urls":["https://a.example/","https://b.example/?q=\\u00e9","\\ud83d\\ude00"]}',
    '{"token":"","urls":[""]}',
    '{"token":1,"urls":[]}',
    '{"token":"t","urls":"https://a.example/"}',
    '{"token":"t","urls":[1,"x"]}',
    '{"token":"t"}',
    '{"token":"t","token":"u","urls":["a"],"urls":["b"]}',
    '["token","urls"]',
    '"just a string"',
    'null',
    '{"token":"t","urls":["a"]} trailing',
    '{"token":"t\\u0000nul","urls":["\\n\\t\\"\\\\\\/"]}',
    '  \n{ "token" : "spaced" , "urls" : [ "x" ] }\n',
    '{"token":"t","urls":[' + ",".join('"https://tab%d.example/"' % i for i in range(40)) + "]}",
    '{"token":"t","urls":[[["deep"]]]}',
    '{"token":"t","urls":["\\udc00 lone surrogate"]}',
    '{"token":"t","urls":[],"n":1e400}',
    '{"token":"t","urls":[],"n":-0.0e-5,"b":true,"f":false}',
]


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED, comment=b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data, *extra in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = compression
            info.external_attr = (extra[0] if extra else 0o100755) << 16
            archive.writestr(info, data)
        archive.comment = comment
    return buffer.getvalue()


ELF = b"\x7fELF\x02\x01\x01" + b"\x00" * 9 + b"binary body " * 20


def zip_seeds():
    good = zip_bytes([("ffmpeg", ELF)])
    bad_crc = bytearray(good)
    bad_crc[14] ^= 0xFF  # the local header's CRC
    central = good.rfind(b"PK\x01\x02")
    bad_central_crc = bytearray(good)
    bad_central_crc[central + 16] ^= 0xFF
    return {
        "flat_deflated.zip": good,
        "flat_stored.zip": zip_bytes([("ffmpeg", ELF)], zipfile.ZIP_STORED),
        "in_folder.zip": zip_bytes([("ffmpeg-6.1-linux-64/", b""), ("ffmpeg-6.1-linux-64/ffmpeg", ELF)]),
        "readme_first.zip": zip_bytes([("README.txt", b"read me\n"), ("bin/ffmpeg", ELF), ("ffmpeg", b"second")]),
        "suffix_match.zip": zip_bytes([("notffmpeg", ELF)]),
        "dot_dot_name.zip": zip_bytes([("../../ffmpeg", ELF)]),
        "absolute_name.zip": zip_bytes([("/tmp/ffmpeg", ELF)]),
        "symlink_entry.zip": zip_bytes([("ffmpeg", b"/etc/passwd", 0o120777)]),
        "missing_tool.zip": zip_bytes([("ffprobe", ELF)]),
        "empty_entry.zip": zip_bytes([("ffmpeg", b"")]),
        "empty_archive.zip": zip_bytes([]),
        "with_comment.zip": zip_bytes([("ffmpeg", ELF)], comment=b"archive comment"),
        "bad_local_crc.zip": bytes(bad_crc),
        "bad_central_crc.zip": bytes(bad_central_crc),
        "truncated.zip": good[: len(good) // 2],
        "no_central_directory.zip": good[:central],
        "many_entries.zip": zip_bytes([("file%02d" % i, b"x" * i) for i in range(30)] + [("ffmpeg", ELF)]),
        "compressible.zip": zip_bytes([("ffmpeg", b"\x00" * 65536)]),
        "not_a_zip.bin": b"PK\x05\x06" + b"\x00" * 18,
    }


def tar_gz(members, fmt=tarfile.GNU_FORMAT, compress=True):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=fmt) as archive:
        for name, kind, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            info.mode = 0o755
            info.type = kind
            if kind == tarfile.SYMTYPE or kind == tarfile.LNKTYPE:
                info.linkname = data.decode()
                archive.addfile(info)
            elif kind == tarfile.DIRTYPE:
                archive.addfile(info)
            else:
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
    raw = buffer.getvalue()
    return gzip.compress(raw, mtime=0) if compress else raw


def package_seeds():
    good = tar_gz([("plenatrix", tarfile.REGTYPE, ELF)])
    return {
        "top_level.tar.gz": good,
        "dot_slash.tar.gz": tar_gz([("./", tarfile.DIRTYPE, b""), ("./plenatrix", tarfile.REGTYPE, ELF)]),
        "with_others.tar.gz": tar_gz([("README", tarfile.REGTYPE, b"notes"), ("lib/x.so", tarfile.REGTYPE, b"so"),
                                      ("plenatrix", tarfile.REGTYPE, ELF)]),
        "in_folder.tar.gz": tar_gz([("plenatrix-0.0.5/plenatrix", tarfile.REGTYPE, ELF)]),
        "symlink.tar.gz": tar_gz([("plenatrix", tarfile.SYMTYPE, b"/bin/sh")]),
        "hardlink.tar.gz": tar_gz([("other", tarfile.REGTYPE, ELF), ("plenatrix", tarfile.LNKTYPE, b"other")]),
        "directory.tar.gz": tar_gz([("plenatrix/", tarfile.DIRTYPE, b"")]),
        "dot_dot.tar.gz": tar_gz([("../plenatrix", tarfile.REGTYPE, ELF)]),
        "pax.tar.gz": tar_gz([("plenatrix", tarfile.REGTYPE, ELF)], fmt=tarfile.PAX_FORMAT),
        "ustar.tar.gz": tar_gz([("plenatrix", tarfile.REGTYPE, ELF)], fmt=tarfile.USTAR_FORMAT),
        "long_name.tar.gz": tar_gz([("d/" * 80 + "x", tarfile.REGTYPE, b"x"), ("plenatrix", tarfile.REGTYPE, ELF)]),
        "two_copies.tar.gz": tar_gz([("plenatrix", tarfile.REGTYPE, b"first"), ("plenatrix", tarfile.REGTYPE, ELF)]),
        "empty_file.tar.gz": tar_gz([("plenatrix", tarfile.REGTYPE, b"")]),
        "empty_archive.tar.gz": tar_gz([]),
        "plain_tar.tar": tar_gz([("plenatrix", tarfile.REGTYPE, ELF)], compress=False),
        "truncated.tar.gz": good[: len(good) - 20],
        "bad_gzip_crc.tar.gz": good[:-8] + struct.pack("<I", zlib.crc32(b"x")) + good[-4:],
        "gzip_of_text.gz": gzip.compress(b"not a tar archive\n" * 10, mtime=0),
        "concatenated.tar.gz": good + gzip.compress(b"\x00" * 1024, mtime=0),
    }


def http(method, target, headers=(), body=b"", host="127.0.0.1:@PORT@"):
    lines = ["%s %s HTTP/1.1" % (method, target)]
    if host is not None:
        lines.append("Host: " + host)
    lines += list(headers)
    if body:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


TOKEN = "X-Plenatrix-Token: @TOKEN@"
COOKIE = "Cookie: theme=dark; @COOKIE@"
JSON = "Content-Type: application/json"
UPGRADE = ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="]


def loopback_seeds():
    return {
        "page_with_query_token": http("GET", "/?token=@TOKEN@"),
        "page_with_cookie": http("GET", "/index.html", [COOKIE]),
        "page_file_js": http("GET", "/app.js", [TOKEN, "Connection: keep-alive"]),
        "page_file_missing": http("GET", "/no/such/file.css", [TOKEN]),
        "head_page": http("HEAD", "/", [TOKEN]),
        "localhost_host": http("GET", "/?token=@TOKEN@", host="localhost:@PORT@"),
        "wrong_host": http("GET", "/?token=@TOKEN@", host="evil.example:@PORT@"),
        "no_host": http("GET", "/?token=@TOKEN@", host=None),
        "no_token": http("GET", "/"),
        "wrong_token": http("GET", "/?token=00000000000000000000000000000000"),
        "settings": http("GET", "/page-settings.json", [TOKEN]),
        "invoke_download_dir": http("POST", "/invoke/get_config_download_dir", [TOKEN, JSON], b"{}"),
        "invoke_stream_port": http("POST", "/invoke/get_stream_port", [COOKIE, TOKEN]),
        "invoke_as_the_page": http("POST", "/invoke/get_stream_port",
                                   [COOKIE, TOKEN, "Content-Type: application/json; charset=utf-8",
                                    "Origin: http://127.0.0.1:@PORT@", "Sec-Fetch-Site: same-origin"], b"{}"),
        "invoke_cookie_only": http("POST", "/invoke/get_stream_port", [COOKIE, JSON], b"{}"),
        "invoke_text_plain": http("POST", "/invoke/get_stream_port", [TOKEN, "Content-Type: text/plain"], b"{}"),
        "invoke_foreign_origin": http("POST", "/invoke/get_stream_port",
                                      [TOKEN, JSON, "Origin: http://127.0.0.1:1", "Sec-Fetch-Site: same-site"], b"{}"),
        "invoke_file_exists": http("POST", "/invoke/check_file_exists", [TOKEN, JSON],
                                   b'{"customName":" clip ","customFormat":"mp4"}'),
        "invoke_bad_json": http("POST", "/invoke/check_file_exists", [TOKEN, JSON], b'{"path":'),
        "invoke_array_body": http("POST", "/invoke/get_config_download_dir", [TOKEN, JSON], b"[1,2]"),
        "invoke_chunked": b"POST /invoke/check_file_exists HTTP/1.1\r\nHost: 127.0.0.1:@PORT@\r\n" + TOKEN.encode() +
                          b"\r\n" + JSON.encode() +
                          b"\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"cus\r\n14\r\ntomName\":\"../x\"}    \r\n0\r\n\r\n",
        "window_minimize": http("POST", "/window/minimize", [TOKEN, JSON], b"{}"),
        "window_resize": http("POST", "/window/resize", [TOKEN, JSON], b'{"width":800,"height":600}'),
        "media_whole": http("GET", "/media?path=/etc/hostname", [TOKEN]),
        "media_range": http("GET", "/media?path=/etc/os-release", [TOKEN, "Range: bytes=10-20"]),
        "media_suffix_range": http("GET", "/media?path=/etc/os-release", [TOKEN, "Range: bytes=-5"]),
        "media_bad_range": http("GET", "/media?path=/etc/os-release", [TOKEN, "Range: bytes=99999999999999999999-"]),
        "media_multi_range": http("GET", "/media?path=/etc/os-release", [TOKEN, "Range: bytes=0-1,3-4"]),
        "media_missing": http("GET", "/media?path=/no/such%20file.mp4", [TOKEN]),
        "media_head": http("HEAD", "/media?path=/etc/hostname", [TOKEN, "Range: bytes=0-0"]),
        "media_nul": http("GET", "/media?path=/etc/hostname%00.mp3", [COOKIE]),
        "media_foreign_origin": http("GET", "/media?path=/etc/hostname", [COOKIE, "Origin: http://127.0.0.1:1"]),
        "events_upgrade": http("GET", "/events", [TOKEN, "Origin: http://127.0.0.1:@PORT@"] + UPGRADE),
        "events_wrong_origin": http("GET", "/events", [TOKEN, "Origin: http://evil.example"] + UPGRADE),
        "upgrade_elsewhere": http("GET", "/other", [TOKEN, "Origin: http://localhost:@PORT@"] + UPGRADE),
        "delete_method": http("DELETE", "/", [TOKEN]),
        "pipelined": http("GET", "/page-settings.json", [TOKEN, "Connection: keep-alive"]) +
                     http("POST", "/invoke/get_stream_port", [TOKEN, JSON]) + http("GET", "/missing"),
        "encoded_target": http("GET", "/%69ndex.html?token=%40TOKEN@&x=%zz", [TOKEN]),
        "absolute_form": http("GET", "http://127.0.0.1:@PORT@/?token=@TOKEN@"),
        "http10": b"GET /?token=@TOKEN@ HTTP/1.0\r\nHost: 127.0.0.1:@PORT@\r\n\r\n",
        "bad_content_length": b"POST /invoke/get_stream_port HTTP/1.1\r\nHost: 127.0.0.1:@PORT@\r\n" + TOKEN.encode() +
                              b"\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n{}",
        "garbage": b"\x00\xff\r\n\r\nnot http at all",
        "bare_lf": b"GET /?token=@TOKEN@ HTTP/1.1\nHost: 127.0.0.1:@PORT@\n\n",
    }


def stream_seeds():
    return {
        "stream_mp4": http("GET", "/stream?file=/tmp/clip.mp4", [COOKIE], host="127.0.0.1"),
        "stream_mp3_encoded": http("GET", "/stream?file=%2Fetc%2Fhostname.mp3&x=1", ["Cookie: @COOKIE@"], host="127.0.0.1"),
        "stream_existing": http("GET", "/?file=/etc/hostname", ["cookie:   @COOKIE@  ;other=1"], host="127.0.0.1"),
        "stream_plus_space": http("GET", "/?file=/tmp/a+b.webm&file=/etc/os-release", [COOKIE], host="127.0.0.1"),
        "stream_no_file": http("GET", "/stream", [COOKIE], host="127.0.0.1"),
        "stream_nul": http("GET", "/?file=/etc/hostname%00x", [COOKIE], host="127.0.0.1"),
        "stream_empty_file": http("GET", "/stream?file=", [COOKIE], host="127.0.0.1"),
        "stream_no_cookie": http("GET", "/stream?file=/etc/hostname", host="127.0.0.1"),
        "stream_wrong_cookie": http("GET", "/stream?file=/etc/hostname", ["Cookie: plenatrix_token_1=0"], host="127.0.0.1"),
        "stream_cookie_in_body": http("POST", "/stream?file=/etc/hostname", host="127.0.0.1", body=b"Cookie: @COOKIE@"),
        "stream_bare_lf": b"GET /stream?file=/etc/hostname HTTP/1.1\nCookie: @COOKIE@\n\n",
        "stream_fragment": http("GET", "/stream?a=b#file=/etc/hostname", [COOKIE], host="127.0.0.1"),
        "stream_utf8": http("GET", "/stream?file=/tmp/%C3%A9t%C3%A9%FF.ogg", [COOKIE], host="127.0.0.1"),
        "stream_tab_line": b"GET\t/stream?file=/etc/hostname\tHTTP/1.1\r\nCookie: @COOKIE@\r\n\r\n",
        "stream_only_line": b"GET /stream?file=/etc/hostname",
        "stream_garbage": b"\xff\xfe\x00\r\n\r\n",
        "stream_long_header": http("GET", "/stream?file=/etc/hostname", ["X-Pad: " + "a" * 5000, COOKIE], host="127.0.0.1"),
    }


write_all("url_fuzzer", {"url%02d" % i: u for i, u in enumerate(URLS)})
write_all("link_payload_fuzzer", {"payload%02d.json" % i: p for i, p in enumerate(PAYLOADS)})
write_all("zip_tool_fuzzer", zip_seeds())
write_all("package_unpack_fuzzer", package_seeds())
write_all("loopback_request_fuzzer", loopback_seeds())
write_all("stream_request_fuzzer", stream_seeds())
