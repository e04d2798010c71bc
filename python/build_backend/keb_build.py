"""A build backend (PEP 517) for the package keb that needs nothing but the standard library: the
wheel is a zip of keb/*.py (and a libkeb placed beside them, when there is one) with the metadata
that pip reads. A source distribution is this folder as it is."""

import base64
import hashlib
import os
import tarfile
import zipfile

NAME = "keb"
VERSION = "1.0"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAG = "py3-none-any"
METADATA = f"""Metadata-Version: 2.1
Name: {NAME}
Version: {VERSION}
Summary: Read, extract, make and edit KEB archives, in the shape of zipfile
Requires-Python: >=3.7
"""
WHEEL = f"""Wheel-Version: 1.0
Generator: keb_build
Root-Is-Purelib: true
Tag: {TAG}
"""
LIBRARIES = ("libkeb.so.1", "keb.dll", "libkeb.1.dylib")


def _package_files():
    package = os.path.join(HERE, NAME)
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") or name in LIBRARIES:
            yield os.path.join(package, name), f"{NAME}/{name}"


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = f"{NAME}-{VERSION}-{TAG}.whl"
    info = f"{NAME}-{VERSION}.dist-info"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        def add(path, data):
            wheel.writestr(path, data)
            records.append(_record_line(path, data))

        for source, path in _package_files():
            with open(source, "rb") as file:
                add(path, file.read())
        add(f"{info}/METADATA", METADATA.encode())
        add(f"{info}/WHEEL", WHEEL.encode())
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
