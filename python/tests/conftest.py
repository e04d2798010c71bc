"""The tests use the package of this tree and the library of a build: KEB_LIBRARY names it
(scripts/test.sh points it at build/ci's libkeb.so.1), and KEB_BUILD the build whose kebunpack and
make_sample make and check the fixtures (build/ci by default)."""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("KEB_BUILD", os.path.join(SOURCE, "build", "ci"))
os.environ.setdefault("KEB_LIBRARY", os.path.join(BUILD, "capi", "libkeb.so.1"))
sys.path.insert(0, os.path.dirname(HERE))

SAMPLE = os.path.join(SOURCE, "examples", "sample.keb")


def tool(name):
    path = os.path.join(BUILD, name)
    if not os.path.exists(path):
        pytest.skip(f"{path} is not built")
    return path


@pytest.fixture
def make_sample(tmp_path):
    """Writes one of make_sample's archives (the project's archive builder) and gives its path."""

    def make(kind):
        path = tmp_path / f"{kind}.keb"
        subprocess.run([tool("make_sample"), f"--{kind}", str(path)], check=True)
        return path

    return make


@pytest.fixture
def kebunpack():
    path = tool("kebunpack")

    def run(*arguments):
        return subprocess.run([path, *map(str, arguments)], capture_output=True, check=False)

    return run
