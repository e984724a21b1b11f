#!/usr/bin/python3
"""The Linux desktop's thumbnails through a real client of the thumbnail
standard: scripts/install-linux-thumbnailer.sh installs the MIME types and
the thumbnailer entry for a user of its own (a private home), then GNOME's
thumbnail factory (as Nautilus uses it, through GnomeDesktop) recognises one
file of every kind, makes its thumbnail in its sandbox and saves it in the
user's cache; hostile files end in failed thumbnails, each promptly; after
--remove no type is recognised and no thumbnail made.

The program goes to a folder of its own below /usr/local/lib, since the
factory's sandbox sees only /usr; the test therefore runs as root (as CI
does) or as a user who may write there.

Usage: linux_thumbnailer_test.py VARNOK-PROBE
Run with Debian's /usr/bin/python3 (python3-gi, GnomeDesktop 3.0, Pillow)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raster_files import *  # noqa: E402,F403 (the fixtures)

probe = os.path.abspath(sys.argv[1])
root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
script = os.path.join(root, "scripts", "install-linux-thumbnailer.sh")

home = tempfile.mkdtemp(prefix="varnok-desktop-")
os.environ.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                   "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                   "GSETTINGS_BACKEND": "memory"})
os.environ.pop("DISPLAY", None)  # as in CI: no display
# The sandbox's system call filter stops the leak checker of a sanitized
# build, which would fail every thumbnail: the factory's runs go without it
# (the direct runs below keep it).
direct_environment = dict(os.environ)
os.environ["ASAN_OPTIONS"] = "detect_leaks=0"
def made_with_sudo():
    """A folder below /usr/local/lib made the user's with sudo (without a password), as the README does."""
    folder = "/usr/local/lib/varnok-test-%d-%d" % (os.getpid(), int(time.time()))
    made = subprocess.run(["sudo", "-n", "install", "-d", "-o", str(os.getuid()), "-g", str(os.getgid()), folder],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return folder if made.returncode == 0 and os.access(folder, os.W_OK) else None


try:
    program_dir = tempfile.mkdtemp(prefix="varnok-test-", dir="/usr/local/lib")
except OSError as error:
    program_dir = made_with_sudo() if shutil.which("sudo") else None
    if not program_dir:
        print("FAIL cannot make a program folder below /usr/local/lib (%s), nor with sudo -n: the test needs root"
              " or sudo without a password, as CI has" % error)
        sys.exit(1)

failures = 0


def check(name, want, have):
    global failures
    if want == have:
        print("ok   " + name)
    else:
        print("FAIL %s\n  want: %r\n  have: %r" % (name, want, have))
        failures += 1


def finish(status):
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(program_dir, ignore_errors=True)
    if os.path.isdir(program_dir):  # made with sudo below a folder the user may not change
        subprocess.run(["sudo", "-n", "rmdir", program_dir], stderr=subprocess.DEVNULL)
    sys.exit(status)


# The sandbox: bubblewrap must be able to make its namespaces here.
sandbox = subprocess.run(["bwrap", "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                          "--symlink", "usr/lib64", "/lib64", "--unshare-all", "/usr/bin/true"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if sandbox.returncode != 0:
    print("FAIL bubblewrap cannot sandbox here, so the factory can make no thumbnail: %s" % sandbox.stderr.decode())
    finish(1)

installed = subprocess.run([script, "--program-dir", program_dir, "--probe", probe], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
check("the install succeeds", 0, installed.returncode)
if installed.returncode != 0:
    print(installed.stdout.decode())
    finish(1)

import gi  # noqa: E402 (after the environment is set)
gi.require_version("GnomeDesktop", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib, GnomeDesktop  # noqa: E402
from PIL import Image  # noqa: E402

files_dir = os.path.join(home, "Pictures")
os.mkdir(files_dir)
# One file of every kind: name, bytes, the MIME type it must be given, the
# thumbnail's size at the normal size (128).
kinds = [
    ("palettes.tim", tim16(), "image/x-playstation-tim", (3, 2)),
    ("textures.wad", wad3([(b"{fence", 0x43, mip_texture(16, 8, 1))]), "image/x-wad", (16, 8)),
    ("gamestudio.wad", wad2_a4(8, 8), "image/x-wad", (8, 8)),
    ("light.spr", sprite(1, [bytes(range(6))]), "image/x-idsp-sprite", (3, 2)),
    ("frames.spr", did_sprite(), "image/x-did-sprite", (8, 2)),
    ("picture.war", raw_war(), "image/x-raw-war", (128, 80)),
    ("picture.pcx", pcx(), "image/vnd.zbrush.pcx", (3, 1)),
    ("picture.iff", ilbm(), "image/x-ilbm", (16, 2)),
    ("planes.acbm", acbm(), "image/x-ilbm", (16, 2)),
]
hostile = [
    ("cut.wad", wad3([(b"wall", 0x43, mip_texture(64, 64, 3))])[:200]),
    ("noise.tim", bytes((0x10, 0, 0, 0, 8, 0, 0, 0)) + os.urandom(3000)),
    ("huge.tim", le32(0x10) + le32(2) + le32(12 + 4) + le16(0) + le16(0) + le16(0xFFFF) + le16(0xFFFF)),
    ("frames.spr", b"IDSP" + le32(2) + le32(2) + le32(0) + bytes(4) + le32(0xFFFF) + le32(0xFFFF) + le32(0xFFFF)),
    ("empty.pcx", b""),
    ("chunks.iff", b"FORM" + struct.pack(">I", 0xFFFFFFF0) + b"ILBM" + b"BMHD" + struct.pack(">I", 0xFFFFFF00)),
    ("war.war", b"war " + bytes(100)),
]
for name, data, *_ in kinds:
    open(os.path.join(files_dir, name), "wb").write(data)
for name, data in hostile:
    open(os.path.join(files_dir, "hostile-" + name), "wb").write(data)

factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)


def content_type(path):
    """As a new process sees it: a running one keeps the MIME database it read."""
    out = subprocess.run(["gio", "info", "-a", "standard::content-type", path], stdout=subprocess.PIPE).stdout
    return out.decode().rsplit("standard::content-type: ", 1)[-1].strip()


def thumbnail(path, mime):
    """The factory's thumbnail as Nautilus makes it: generated, then saved to
    the cache (or, when it fails, a failed thumbnail recorded); its seconds."""
    uri = Gio.File.new_for_path(path).get_uri()
    mtime = int(os.stat(path).st_mtime)
    if not factory.can_thumbnail(uri, mime, mtime):
        return None, 0.0, uri, mtime
    start = time.monotonic()
    try:
        pixbuf = factory.generate_thumbnail(uri, mime, None)
    except GLib.Error:
        pixbuf = None
    seconds = time.monotonic() - start
    if pixbuf:
        factory.save_thumbnail(pixbuf, uri, mtime, None)
    else:
        factory.create_failed_thumbnail(uri, mtime, None)
    return pixbuf, seconds, uri, mtime


for name, data, mime, size in kinds:
    path = os.path.join(files_dir, name)
    check(name + ": recognised as " + mime, mime, content_type(path))
    pixbuf, seconds, uri, mtime = thumbnail(path, mime)
    check(name + ": thumbnail made", True, pixbuf is not None)
    if not pixbuf:
        continue
    check(name + ": thumbnail size", size, (pixbuf.get_width(), pixbuf.get_height()))
    saved = factory.lookup(uri, mtime)
    check(name + ": saved in the cache", True, bool(saved) and os.path.exists(saved))
    # The pixels the factory got are the ones the program writes.
    direct = os.path.join(home, "direct.png")
    subprocess.run([probe, "--thumbnail", "128", path, direct], check=True)
    want = Image.open(direct).convert("RGBA")
    have = Image.open(saved).convert("RGBA")
    check(name + ": cached pixels are the program's", list(want.getdata()), list(have.getdata()))

for name, data in hostile:
    path = os.path.join(files_dir, "hostile-" + name)
    mime = content_type(path)
    pixbuf, seconds, uri, mtime = thumbnail(path, mime)
    check("hostile %s (%s): no thumbnail" % (name, mime), None, pixbuf)
    check("hostile %s: answered within 10 s" % name, True, seconds < 10)
    # Straight from the program, sanitizers and leak checker on: a refusal, not a crash.
    direct = subprocess.run([probe, "--thumbnail", "128", path, os.path.join(home, "x.png")], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=direct_environment)
    check("hostile %s: the program refuses it cleanly" % name, (1, b"varnok-probe: no thumbnail"),
          (direct.returncode, direct.stderr[:26]))
    if factory.can_thumbnail(uri, mime, mtime) or mime in [k[2] for k in kinds]:
        check("hostile %s: a failed thumbnail recorded" % name, True,
              factory.has_valid_failed_thumbnail(uri, mtime))

removed = subprocess.run([script, "--remove"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
check("the removal succeeds", 0, removed.returncode)
check("the removal takes the program", False, os.path.exists(os.path.join(program_dir, "varnok-probe")))
factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
for name, data, mime, size in kinds:
    path = os.path.join(files_dir, name)
    os.utime(path, (time.time() + 5, time.time() + 5))  # no cached thumbnail answers for it
    have = content_type(path)
    pixbuf, seconds, uri, mtime = thumbnail(path, have)
    check(name + ": after removal no thumbnail (type %s)" % have, None, pixbuf)
    if mime not in ("image/vnd.zbrush.pcx", "image/x-ilbm") or name.endswith(".acbm"):
        check(name + ": after removal the type is gone", True, have != mime)

print("%d check(s) failed" % failures if failures else "all passed")
finish(1 if failures else 0)
