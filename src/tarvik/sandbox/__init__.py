"""Bot programs run confined: each in a sandbox of its own (namespaces, a
private read-only root, a capped scratch, a clean environment, limits it
cannot raise), so that it cannot see, signal or outlive anything beyond its
seat. See `policy` for what each kind of sandbox holds (a local command, a
package's run, a package's build) and its rendering to bwrap's arguments,
`jail` for a seat's sandbox, `launch` for how it starts (with `seccomp`'s
filter, in `cgroup`'s control groups), `support` for where it runs."""

from tarvik.sandbox.jail import Confined, JailLimits, confine, confine_bot
from tarvik.sandbox.launch import Launched, launch, run
from tarvik.sandbox.support import MODES, resolve_mode, unsupported_reason
from tarvik.sandbox.tree import TreeUsage, tree_usage

__all__ = ["MODES", "Confined", "JailLimits", "Launched", "TreeUsage", "confine", "confine_bot", "launch",
           "resolve_mode", "run", "tree_usage", "unsupported_reason"]
