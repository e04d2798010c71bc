"""A build backend (PEP 517) for the package keb that needs nothing but the standard library: the
wheel is a zip of keb/*.py, the py.typed marker and libkeb, with the metadata that pip reads. A
source distribution is this folder as it is.

libkeb goes inside the package, so that `pip install ./python` gives a working `import keb` with no
other step. It is, in this order: a library already placed in keb/ (a packager's copy); the file
that the variable KEB_LIBRARY names at build time; or one built here, when this folder lies in the
project's source tree and CMake and a C++ compiler are at hand: CMake configures the project in
build/python-wheel of the tree (kept, so that the next install builds only what changed) and builds
the target keb_c alone, on two processors. With none of them (a source distribution unpacked
elsewhere, no compiler) the wheel holds no library and the package looks for one when imported
(KEB_LIBRARY, then the system's), saying what to do when there is none. KEB_WHEEL_NO_BUILD=1 skips
the build.
"""

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

NAME = "keb"
VERSION = "1.0"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PURE_TAG = "py3-none-any"
METADATA = f"""Metadata-Version: 2.1
Name: {NAME}
Version: {VERSION}
Summary: Read, extract, make and edit KEB archives, in the shape of zipfile
Requires-Python: >=3.7
"""
LIBRARIES = ("libkeb.so.1", "keb.dll", "libkeb.1.dylib")


def _wheel_text(tag):
    pure = "true" if tag == PURE_TAG else "false"
    return f"Wheel-Version: 1.0\nGenerator: keb_build\nRoot-Is-Purelib: {pure}\nTag: {tag}\n"


def _platform_tag():
    """The wheel's tag with a library inside: any Python 3, this machine's platform."""
    return "py3-none-" + sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _built_library():
    """libkeb built with CMake from the source tree around this folder, or None (and why, on
    standard error) when there is no tree or no tools."""
    if os.environ.get("KEB_WHEEL_NO_BUILD") == "1":
        return None
    tree = os.path.dirname(HERE)
    if not os.path.exists(os.path.join(tree, "capi", "keb_c.cpp")):
        return None
    cmake = shutil.which("cmake")
    if cmake is None:
        print("keb_build: no cmake here: the wheel holds no libkeb", file=sys.stderr)
        return None
    build = os.path.join(tree, "build", "python-wheel")
    configure = [cmake, "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKEB_BUILD_TESTS=OFF",
                 "-DKEB_BUILD_BENCH=OFF"]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    try:
        # What CMake prints goes to standard error: pip shows it with -v, and on a failure.
        subprocess.run(configure, check=True, stdout=sys.stderr)
        subprocess.run([cmake, "--build", build, "--target", "keb_c", "-j", "2"], check=True, stdout=sys.stderr)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"keb_build: libkeb could not be built ({error}): the wheel holds no libkeb", file=sys.stderr)
        return None
    for name in LIBRARIES:
        path = os.path.join(build, "capi", name)
        if os.path.exists(path):
            return path
    return None


def _library():
    """The libkeb to put in the wheel, as (path, its name in the package), or None."""
    package = os.path.join(HERE, NAME)
    for name in LIBRARIES:
        if os.path.exists(os.path.join(package, name)):
            return os.path.join(package, name), name
    named = os.environ.get("KEB_LIBRARY")
    if named and os.path.exists(named):
        return named, os.path.basename(named) if os.path.basename(named) in LIBRARIES else LIBRARIES[0]
    built = _built_library()
    return (built, os.path.basename(built)) if built else None


def _package_files():
    package = os.path.join(HERE, NAME)
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") or name == "py.typed":
            yield os.path.join(package, name), f"{NAME}/{name}"


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    library = _library()
    tag = _platform_tag() if library else PURE_TAG
    wheel_name = f"{NAME}-{VERSION}-{tag}.whl"
    info = f"{NAME}-{VERSION}.dist-info"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        def add(path, data):
            wheel.writestr(path, data)
            records.append(_record_line(path, data))

        files = list(_package_files())
        if library:
            files.append((library[0], f"{NAME}/{library[1]}"))
        for source, path in files:
            with open(source, "rb") as file:
                data = file.read()
            if path.endswith(LIBRARIES):
                # Executable, as a shared library is installed.
                entry = zipfile.ZipInfo(path)
                entry.external_attr = 0o755 << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(entry, data)
                records.append(_record_line(path, data))
            else:
                add(path, data)
        add(f"{info}/METADATA", METADATA.encode())
        add(f"{info}/WHEEL", _wheel_text(tag).encode())
        records.append(f"{info}/RECORD,,")
        wheel.writestr(f"{info}/RECORD", "\n".join(records) + "\n")
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for item in ("pyproject.toml", "build_backend", NAME):
            sdist.add(os.path.join(HERE, item), arcname=f"{base}/{item}",
                      filter=lambda member: None if "__pycache__" in member.name else member)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = METADATA.encode()
        info.size = len(data)
        import io
        sdist.addfile(info, io.BytesIO(data))
    return name
