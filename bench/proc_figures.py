"""Figures of a running process read from /proc, for the benchmarks."""


def status_kib(pid, field, missing=-1):
    """One KiB figure of /proc/<pid>/status (VmRSS, VmHWM, ...); missing when it is not there."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return missing


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def peak_rss_kib(pid):
    return status_kib(pid, "VmHWM", 0)
