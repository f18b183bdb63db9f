"""Bot packages: a directory with a `bot.toml` (see `manifest`), built in the
sandbox into a directory of its own (see `build`)."""

from tarvik.packages.build import (BUILT_MARK, BuildLimits, BuildResult, build_package, default_output, is_built,
                                   is_up_to_date)
from tarvik.packages.manifest import LANGUAGES, MANIFEST, Manifest, PackageError, is_package, read_manifest

__all__ = ["BUILT_MARK", "LANGUAGES", "MANIFEST", "BuildLimits", "BuildResult", "Manifest", "PackageError",
           "build_package", "default_output", "is_built", "is_package", "is_up_to_date", "read_manifest"]
