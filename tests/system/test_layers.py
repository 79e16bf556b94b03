"""The layers of the source tree: no file includes a header of a layer above its own.

src/ is built in layers, each folder one of them (docs/architecture.md):

    utils < logging < frame < clock < disk < target < app

A file may include the headers of its own folder and of the folders below it, never one
above. The phases are ordered among themselves as well: a later phase may use an earlier
one (the target's set-up mounts the disks' volumes and writes what the clock phase found),
never the other way, so no two phases depend on each other. The boot-menu tools in tools/
are programs of their own built on the two lowest layers: they may include utils/, logging/
and their own folder; nothing in src/ includes them. A folder in no layer fails the check,
so a new folder has to be given its place here. Includes without a folder (the generated
build_settings.h) and system headers are not looked at.
"""
import re
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# The layers of src/, lowest first.
SRC_LAYERS = ["utils", "logging", "frame", "clock", "disk", "target", "app"]
# The tools' folders, each with the folders of src/ it may include besides its own.
TOOL_USES = {"bootmenu": {"utils", "logging"}}

SOURCE_SUFFIXES = {".h", ".cpp", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def folder_includes(path):
    """The includes of path that name a folder: (folder, header as written), in order."""
    found = []
    for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        if "/" in header:
            found.append((header.split("/", 1)[0], header))
    return found


def src_problems(root):
    """Every include in root/src that reaches above its file's layer, and every file outside
    the layers, each as "path: #include "header" (what is wrong)". Also returns how many
    folder includes were looked at."""
    rank = {name: i for i, name in enumerate(SRC_LAYERS)}
    problems, looked_at = [], 0
    for path in sources(root / "src"):
        rel = path.relative_to(root)
        parts = path.relative_to(root / "src").parts
        if len(parts) < 2 or parts[0] not in rank:
            problems.append(f"{rel}: in no layer (the layers: {', '.join(SRC_LAYERS)})")
            continue
        own = parts[0]
        for folder, header in folder_includes(path):
            looked_at += 1
            if folder not in rank:
                problems.append(f'{rel}: #include "{header}" ({folder}/ is in no layer of src/)')
            elif rank[folder] > rank[own]:
                problems.append(f'{rel}: #include "{header}" ({own}/ is below {folder}/)')
    return problems, looked_at


def tool_problems(root):
    """The same for tools/: each tool folder includes only itself and the folders it may use."""
    problems, looked_at = [], 0
    tools = root / "tools"
    if not tools.is_dir():
        return problems, looked_at
    for path in sources(tools):
        rel = path.relative_to(root)
        own = path.relative_to(tools).parts[0]
        if own not in TOOL_USES:
            problems.append(f"{rel}: in no known tool folder ({', '.join(sorted(TOOL_USES))})")
            continue
        allowed = TOOL_USES[own] | {own}
        for folder, header in folder_includes(path):
            looked_at += 1
            if folder not in allowed:
                problems.append(f'{rel}: #include "{header}" (tools/{own} uses only {", ".join(sorted(allowed))})')
    return problems, looked_at


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


class SourceTreeLayers(unittest.TestCase):
    def test_no_source_file_includes_a_higher_layer(self):
        problems, looked_at = src_problems(ROOT)
        self.assertGreater(looked_at, 100, "the includes of src/ were not found")
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_every_layer_is_a_folder_of_src(self):
        folders = sorted(p.name for p in (ROOT / "src").iterdir() if p.is_dir())
        self.assertEqual(folders, sorted(SRC_LAYERS))

    def test_tools_include_only_the_layers_they_build_on(self):
        problems, looked_at = tool_problems(ROOT)
        self.assertGreater(looked_at, 0, "the includes of tools/ were not found")
        self.assertEqual(problems, [], "\n" + "\n".join(problems))


class LayerCheck(unittest.TestCase):
    """The check itself, on small trees made for it."""

    def tree(self, files):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        root = Path(tmp.name)
        for rel, text in files.items():
            write(root, rel, text)
        return root

    def test_downward_and_same_folder_includes_pass(self):
        root = self.tree({
            "src/app/main.cpp": '#include "app/driver.h"\n#include "target/boot.h"\n#include "utils/error.h"\n',
            "src/target/boot.cpp": '#include "target/boot.h"\n#include "disk/plan.h"\n#include "clock/sntp.h"\n',
            "src/frame/globals.h": '#include "frame/config.h"\n#include "logging/shell.h"\n#include "build_settings.h"\n'
                                   "#include <string>\n",
        })
        self.assertEqual(src_problems(root), ([], 8))

    # Trees that break the order, each with the problems the check must name, in order.
    BROKEN = [
        ("an upward include", {
            "src/frame/globals.h": '#include "frame/config.h"\n#include "disk/plan.h"\n',
            "src/utils/counter.cpp": '  #  include "logging/logger.h"\n',
            "src/frame/driver.cpp": '#include "app/banner.h"\n',
        }, [
            'src/frame/driver.cpp: #include "app/banner.h" (frame/ is below app/)',
            'src/frame/globals.h: #include "disk/plan.h" (frame/ is below disk/)',
            'src/utils/counter.cpp: #include "logging/logger.h" (utils/ is below logging/)',
        ]),
        ("an earlier phase using a later one", {
            "src/disk/partition.cpp": '#include "target/chroot.h"\n',
            "src/clock/clock_phase.cpp": '#include "disk/plan.h"\n',
        }, [
            'src/clock/clock_phase.cpp: #include "disk/plan.h" (clock/ is below disk/)',
            'src/disk/partition.cpp: #include "target/chroot.h" (disk/ is below target/)',
        ]),
        ("files and includes outside the layers", {
            "src/main.cpp": '#include "app/driver.h"\n',
            "src/misc/x.cpp": "\n",
            "src/target/boot.cpp": '#include "bootmenu/nsh.h"\n',
        }, [
            "src/main.cpp: in no layer (the layers: utils, logging, frame, clock, disk, target, app)",
            "src/misc/x.cpp: in no layer (the layers: utils, logging, frame, clock, disk, target, app)",
            'src/target/boot.cpp: #include "bootmenu/nsh.h" (bootmenu/ is in no layer of src/)',
        ]),
    ]

    def test_each_problem_is_named_with_its_file(self):
        for name, files, problems in self.BROKEN:
            with self.subTest(name):
                self.assertEqual(src_problems(self.tree(files))[0], problems)

    def test_a_tool_using_the_installer_above_logging_is_named(self):
        root = self.tree({
            "tools/bootmenu/nsh.cpp": '#include "bootmenu/nsh.h"\n#include "logging/logger.h"\n'
                                      '#include "frame/globals.h"\n',
        })
        problems, looked_at = tool_problems(root)
        self.assertEqual(looked_at, 3)
        self.assertEqual(problems, [
            'tools/bootmenu/nsh.cpp: #include "frame/globals.h" (tools/bootmenu uses only bootmenu, logging, utils)',
        ])


if __name__ == "__main__":
    unittest.main()
