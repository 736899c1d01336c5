"""A PEP 517 build backend for the package csidh, using only the standard library.

The package is plain Python with one shared object, _libcsidh.so (the C interface
with the library's code); this backend builds that object with CMake and Ninja, as
the project's own build does, and writes a wheel of the three files. The wheel is
tagged py3-none-<platform>: any Python 3 on the machine loads the object through
ctypes, none needs headers or an ABI of its own. The version is the CMake project's.

Extra configure arguments: pip install --config-settings=cmake-args="-DCSIDH_FP_ASM=OFF" .
"""

import base64
import hashlib
import os
import re
import shlex
import subprocess
import sysconfig
import tempfile
import zipfile
from pathlib import Path

_HERE = Path(__file__).resolve().parent
_SOURCE = _HERE.parent
_NAME = "csidh"
_SUMMARY = "The CSIDH key exchange over the library's C interface, through ctypes"


def _version():
    text = (_SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    m = re.search(r"project\(csidh VERSION ([0-9.]+)", text)
    if not m:
        raise RuntimeError("no project(csidh VERSION …) in CMakeLists.txt")
    return m.group(1)


def _tag():
    return "py3-none-" + re.sub(r"[-.]", "_", sysconfig.get_platform())


def _metadata(version):
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {_NAME}\n"
        f"Version: {version}\n"
        f"Summary: {_SUMMARY}\n"
        "License: MIT\n"
        "Requires-Python: >=3.8\n"
    )


def _build_object(build_dir, config_settings):
    extra = shlex.split((config_settings or {}).get("cmake-args", ""))
    configure = ["cmake", "-S", str(_SOURCE), "-B", str(build_dir), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DCSIDH_BUILD_TESTS=OFF", "-DCSIDH_BUILD_PYTHON=ON", *extra]
    subprocess.run(configure, check=True)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "csidh_python"], check=True)
    return build_dir / "python" / "csidh" / "_libcsidh.so"


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}\n"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    tag = _tag()
    wheel_name = f"{_NAME}-{version}-{tag}.whl"
    dist_info = f"{_NAME}-{version}.dist-info"
    with tempfile.TemporaryDirectory(prefix="csidh-wheel-") as build_dir:
        files = {f"{_NAME}/{p.name}": p.read_bytes() for p in sorted((_HERE / _NAME).glob("*.py"))}
        files[f"{_NAME}/_libcsidh.so"] = _build_object(Path(build_dir), config_settings).read_bytes()
    files[f"{dist_info}/METADATA"] = _metadata(version).encode()
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: csidh build_backend\nRoot-Is-Purelib: false\nTag: {tag}\n"
    ).encode()
    files[f"{dist_info}/LICENSE"] = (_SOURCE / "LICENSE").read_bytes()
    record = "".join(_record_line(name, data) for name, data in files.items()) + f"{dist_info}/RECORD,,\n"
    files[f"{dist_info}/RECORD"] = record.encode()
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name
