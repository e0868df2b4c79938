"""Builds the zol package with the project's CMake: the library, the
extension module and the networks go into the package folder,

    zol/__init__.py, zol/_zol.*.so      the binding
    zol/lib/libzol.so.1                 the library (the module's run path is $ORIGIN/lib)
    zol/share/zol/models/               the networks, found by the library relative to itself

so that an installed package needs neither ZOL_MODEL_DIR nor an installed
libzol. The networks come from the set-up's data folder (scripts/setup.sh).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(zol\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    """Configures, builds and stages the project with CMake, then copies the
    package's files into the build folder that setuptools packs."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        stage = Path(self.build_temp).resolve() / "stage"
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        shutil.rmtree(stage, ignore_errors=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DZOL_BUILD_TESTS=OFF", "-DZOL_BUILD_BENCH=OFF", "-DZOL_BUILD_TOOLS=OFF",
            "-DZOL_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCMAKE_INSTALL_LIBDIR=lib", "-DCMAKE_INSTALL_DATADIR=share",
            "-DZOL_PYTHON_INSTALL_DIR=.",
            "-DZOL_PYTHON_INSTALL_RPATH=$ORIGIN/lib",
        ]
        if os.environ.get("ZOL_DATA_DIR"):
            configure.append(f"-DZOL_DATA_CACHE={os.environ['ZOL_DATA_DIR']}")
        jobs = os.environ.get("ZOL_JOBS") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "-j", jobs], check=True)
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(stage)], check=True)

        package.mkdir(parents=True, exist_ok=True)
        for item in (stage / "zol").iterdir():
            shutil.copy2(item, package / item.name)
        (package / "lib").mkdir(exist_ok=True)
        soname = "libzol.so." + project_version().split(".")[0]
        shutil.copy2((stage / "lib" / soname).resolve(), package / "lib" / soname)
        models = stage / "share" / "zol" / "models"
        shutil.rmtree(package / "share", ignore_errors=True)
        if models.is_dir():
            shutil.copytree(models, package / "share" / "zol" / "models")
        else:
            print("zol: no networks in the data folder; set ZOL_MODEL_DIR when using the package", file=sys.stderr)


setup(
    version=project_version(),
    packages=["zol"],
    package_dir={"zol": "python/zol"},
    package_data={"zol": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("zol._zol", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build"}},
    zip_safe=False,
)
