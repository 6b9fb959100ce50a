#!/usr/bin/python3
"""What a build of the updater carries from others, and under which licences.

The linker's map (app/<target>.map) names every archive member and object the program was made
of; ninja's dependency log names every source and header those objects were compiled from.
Each file outside the project belongs to a Debian package (dpkg -S) or to one of the libraries
packaging/windows/build-deps.sh built from Debian's sources; its Debian source package is the
component, and that source's own copyright file says who holds it and under which licence.

    notices.py debian-copyright BUILD TARGET PROJECT_COPYRIGHT OUT   the package's DEP-5 copyright
    notices.py windows-notices BUILD OUT TARGET...                   THIRD-PARTY-NOTICES.txt
    notices.py built-using BUILD TARGET                              the Built-Using field
    notices.py check-copyright BUILD TARGET COPYRIGHT                every compiled-in file has its stanza
    notices.py check-notices BUILD NOTICES TARGET...                 every linked component has its notice
"""

import collections
import fnmatch
import functools
import json
import os
import re
import subprocess
import sys

from debian import copyright as dep5

# Declarations of the system the program runs on (the kernel's interface, the X protocol, the
# Windows API): their headers are read, but no code of theirs is compiled in.
SYSTEM_INTERFACES = {"linux-libc-dev", "x11proto-dev", "mingw-w64-common"}

# The start-up and helper objects of glibc and GCC that every program built on Debian carries:
# their licences' linking exceptions put no condition on the program (Debian's packages name
# them nowhere). The Windows build's runtime (mingw-w64's, GCC's for mingw) is another package
# and is named.
LINUX_TOOLCHAIN_RUNTIME = re.compile(r"^(libc6-dev|libgcc-\d+-dev|libstdc\+\+-\d+-dev|libc-dev-bin)$")

COMMON_LICENCES = "/usr/share/common-licenses"


class Component:
    """One Debian source package whose code is in the program."""

    def __init__(self, source, version, copyright_file):
        self.source = source
        self.version = version
        self.copyright_file = copyright_file
        self.files = set()  # paths relative to /, or to the Windows libraries' prefix
        self.linked = set()  # archives (and members) or objects the linker took
        self.sources = False  # sources of it were compiled into the program

    def title(self):
        return f"{self.source} {self.version}"


def fail(message):
    print(f"notices: {message}", file=sys.stderr)
    sys.exit(1)


@functools.lru_cache(maxsize=None)
def read_cache(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def read_link_map(path):
    """The archive members and the plain objects the linker put into the program, and the
    shared libraries it linked against."""
    members, objects, shared = [], [], []
    member = re.compile(r"^(\S+\.a)\(([^()\s]+)\)(\s|$)")
    with open(path, encoding="utf-8", errors="replace") as link_map:
        for line in link_map:
            found = member.match(line.rstrip("\n"))
            if found:
                members.append((found.group(1), found.group(2)))
            elif line.startswith("LOAD "):
                loaded = line[5:].strip()
                if loaded.endswith((".o", ".obj")):
                    objects.append(loaded)
                elif re.search(r"\.so(\.\d+)*$", loaded):
                    shared.append(loaded)
    if not members and not objects:
        fail(f"{path} names no archive member and no object")
    return members, objects, shared


def absolute(build, path):
    return os.path.normpath(path if os.path.isabs(path) else os.path.join(build, path))


def object_of(entry):
    """The object a compile command writes (CMake names it in "output" from 3.20 on, in the
    command itself always)."""
    if "output" in entry:
        return entry["output"]
    found = re.search(r"(?:^|\s)-o\s+(\S+)", entry["command"])
    if not found:
        fail(f"no object in the compile command for {entry['file']}")
    return found.group(1)


def compiled_objects(build, members, objects):
    """The objects of this build that are in the program, with the source each was made from."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        entries = json.load(commands)
    by_output = {absolute(e["directory"], object_of(e)): absolute(e["directory"], e["file"]) for e in entries}
    chosen = {}
    for archive, member in members:
        archive = absolute(build, archive)
        if not archive.startswith(build + os.sep):
            continue
        # CMake keeps a library's objects under <folder>/CMakeFiles/<name>.dir/.
        name = os.path.basename(archive)[3:-2]
        objects_dir = os.path.join(os.path.dirname(archive), "CMakeFiles", name + ".dir") + os.sep
        matches = [o for o in by_output if o.startswith(objects_dir) and os.path.basename(o) == member]
        if len(matches) != 1:
            fail(f"cannot tell which object {archive}({member}) is ({len(matches)} candidates)")
        chosen[matches[0]] = by_output[matches[0]]
    for obj in objects:
        obj = absolute(build, obj)
        if obj.startswith(build + os.sep):
            if obj not in by_output:
                fail(f"no compile command made {obj}")
            chosen[obj] = by_output[obj]
    return chosen


def included_files(build, objects):
    """Every file ninja recorded as read to compile these objects."""
    files = set()
    names = [os.path.relpath(o, build) for o in objects]
    for start in range(0, len(names), 200):
        output = subprocess.run(["ninja", "-C", build, "-t", "deps", *names[start : start + 200]],
                                check=True, capture_output=True, text=True).stdout
        for line in output.splitlines():
            if line.startswith("    "):
                files.add(absolute(build, line.strip()))
            elif line and "(VALID)" not in line:
                fail(f"ninja has no valid dependency record: {line}")
    return files


def owning_packages(paths):
    """dpkg's owner of each path, for the paths a package installed."""
    owners = {}
    paths = sorted(paths)
    for start in range(0, len(paths), 500):
        result = subprocess.run(["dpkg", "-S", *paths[start : start + 500]], capture_output=True, text=True)
        for line in result.stdout.splitlines():
            if line.startswith("diversion by"):
                continue
            packages, path = line.split(": ", 1)
            owners[path] = packages.split(", ")[0].split(":")[0]
    # With /lib merged into /usr/lib the linker may name a file by the other path than dpkg's.
    for path in paths:
        if path not in owners:
            other = path[4:] if path.startswith("/usr/lib/") else "/usr" + path if path.startswith("/lib") else None
            if other:
                result = subprocess.run(["dpkg", "-S", other], capture_output=True, text=True)
                if result.returncode == 0:
                    owners[path] = result.stdout.split(": ", 1)[0].split(", ")[0].split(":")[0]
    return owners


def package_source(package):
    fields = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}\t${Architecture}", package],
                            check=True, capture_output=True, text=True).stdout.split("\t")
    return fields[0], fields[1]


def package_has_libraries(package, cache={}):
    if package not in cache:
        listed = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True).stdout
        cache[package] = re.search(r"\.(a|so(\.\d+)*)$", listed, re.M) is not None
    return cache[package]


class WindowsLibraries:
    """The libraries build-deps.sh built from Debian's sources, each with its copyright, as
    packaging/windows/build.sh copied their records into the build."""

    def __init__(self, build, prefix):
        self.prefix = os.path.normpath(prefix) if prefix else ""
        self.owner = {}
        self.sources = {}
        folder = os.path.join(build, "windows-deps-licences")
        if prefix and not os.path.isdir(folder):
            fail(f"{folder} is missing: build with packaging/windows/build.sh")
        if prefix:
            for source in sorted(os.listdir(folder)):
                here = os.path.join(folder, source)
                with open(os.path.join(here, "version"), encoding="utf-8") as version:
                    self.sources[source] = Component(source, version.read().strip(), os.path.join(here, "copyright"))
                with open(os.path.join(here, "files"), encoding="utf-8") as files:
                    for line in files:
                        self.owner[os.path.normpath(os.path.join(self.prefix, line.strip()))] = source

    def component_of(self, path):
        if path in self.owner:
            return self.sources[self.owner[path]]
        if self.prefix and path.startswith(self.prefix + os.sep):
            fail(f"{path} is in the Windows libraries' prefix but no source installed it")
        return None


# Header-only libraries the builds read from a copy in the build folder (cmake/Dependencies.cmake),
# by the copy's folder and the cache entry naming where it was copied from.
HEADER_COPIES = {"json-include": "ZENOR_NLOHMANN_JSON_ROOT", "cli11-include": "ZENOR_CLI11_ROOT"}


def original_header(build, path):
    """A header read from one of the copies is the package's own file; any other copied header is
    an error, so that no library compiled in can pass for the project's own code."""
    for folder, entry in HEADER_COPIES.items():
        copy = os.path.join(build, folder) + os.sep
        root = read_cache(build, entry)
        if path.startswith(copy):
            if not root:
                fail(f"{path} is a copied header, but {entry} does not say where it was copied from")
            return os.path.normpath(os.path.join(root, path[len(copy):]))
    if path.startswith(build + os.sep) and path.split(os.sep)[len(build.split(os.sep))].endswith("-include"):
        fail(f"{path} comes from a copied header folder the notices do not know")
    return path


def components(build, targets):
    """The components in the targets, by source package."""
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    build = os.path.abspath(build)
    windows = WindowsLibraries(build, read_cache(build, "ZENOR_WINDOWS_DEPS_PREFIX"))

    linked, sources, shared = {}, {}, []
    for target in targets:
        members, objects, loaded = read_link_map(os.path.join(build, "app", target + ".map"))
        shared += [absolute(build, p) for p in loaded]
        for archive, member in members:
            linked.setdefault(absolute(build, archive), set()).add(member)
        for obj in objects:
            linked.setdefault(absolute(build, obj), set())
        sources.update(compiled_objects(build, members, objects))

    read = {original_header(build, f) for f in included_files(build, list(sources))}
    compiled_sources = set(sources.values())
    code = set(linked) | compiled_sources
    ours = (root + os.sep, build + os.sep)
    outside = {f for f in read | code | set(shared) if not f.startswith(ours)}

    system = [f for f in outside if windows.component_of(f) is None]
    owners = owning_packages(system)
    unowned = sorted(f for f in system if f not in owners)
    if unowned:
        fail("no package owns " + ", ".join(unowned[:5]))

    dynamic = {owners[f] for f in shared if f in owners}
    found = {}
    for path in sorted(outside):
        component = windows.component_of(path)
        if component is None:
            package = owners[path]
            if package in SYSTEM_INTERFACES or package in dynamic or LINUX_TOOLCHAIN_RUNTIME.match(package):
                continue
            is_code = path in code or not package_has_libraries(package)
            if not is_code:
                continue  # the declarations of a library the program loads at run time
            source, version = package_source(package)
            component = found.get(source) or Component(source, version, f"/usr/share/doc/{package}/copyright")
            relative = path.lstrip("/")
        else:
            relative = os.path.relpath(path, windows.prefix)
        component = found.setdefault(component.source, component)
        component.files.add(relative)
        component.sources |= path in compiled_sources
        if path in linked:
            component.linked.add(os.path.basename(path))
    return [found[name] for name in sorted(found)]


def read_copyright(path):
    with open(path, encoding="utf-8") as text:
        content = text.read()
    try:
        return dep5.Copyright(content.splitlines(True), strict=False), content
    except (dep5.NotMachineReadableError, ValueError):
        return None, content


def tail_matches(pattern, path):
    """A pattern of the source tree matches an installed path when it matches one of its tails:
    a package installs its sources under a folder of its own (JUCE's modules/ under
    /usr/share/juce/)."""
    return fnmatch.fnmatchcase(path, pattern) or fnmatch.fnmatchcase(path, "*/" + pattern)


def installed_pattern(pattern, path, root):
    """The source pattern moved to where the package installed the file it matched."""
    literal = re.split(r"[*?]", pattern, maxsplit=1)[0]
    if "/" not in literal:
        return f"{root}/{pattern}" if pattern != "*" else f"{root}/*"
    at = path.rfind(literal)
    return path[:at] + pattern


def stanzas_for(component):
    """The component's own Files paragraphs that cover the files compiled in, moved to where the
    files are, and the licence paragraphs they refer to."""
    parsed, _ = read_copyright(component.copyright_file)
    if parsed is None:
        fail(f"{component.copyright_file} is not in the machine-readable form")
    paragraphs = list(parsed.all_files_paragraphs())
    root = os.path.commonpath(sorted(component.files)) if len(component.files) > 1 else os.path.dirname(next(iter(component.files)))
    covered = collections.OrderedDict()
    for path in sorted(component.files):
        last = None
        for index, paragraph in enumerate(paragraphs):
            for pattern in paragraph.files:
                if tail_matches(pattern, path):
                    last = (index, pattern)
        if last is None:
            fail(f"{component.copyright_file} names no copyright for {path}")
        covered.setdefault(last[0], set()).add(installed_pattern(last[1], path, root))
    out = []
    for index in sorted(covered):
        paragraph = paragraphs[index]
        comment = f"Compiled into the program from Debian's source package {component.title()}."
        if paragraph.comment:
            comment += "\n\n" + paragraph.comment.strip()
        out.append("\n".join([
            field("Files", "\n".join(sorted(covered[index], key=lambda p: (p.count("/"), p))), always_below=True),
            field("Copyright", paragraph.copyright),
            field("License", paragraph.license.to_str()),
            field("Comment", comment, always_below=True),
        ]))
    needed = {name for stanza in covered for name in licence_names(paragraphs[stanza].license.synopsis)}
    licences = [p.dump().strip() for p in parsed.all_license_paragraphs() if p.license.synopsis in needed]
    return out, licences


def field(name, value, always_below=False):
    """A deb822 field: the first line beside the name, the others indented, empty ones as " ."."""
    lines = value.strip("\n").splitlines()
    first, rest = ("", lines) if always_below else (lines[0].strip(), lines[1:])
    below = [" " + line.strip() if line.strip() not in ("", ".") else " ." for line in rest]
    return "\n".join([f"{name}: {first}".rstrip(), *below])


def licence_names(synopsis):
    return {name.strip() for name in re.split(r"\bor\b|\band\b|,", synopsis) if name.strip()}


def debian_copyright(build, target, project, out):
    with open(project, encoding="utf-8") as text:
        blocks = [b for b in text.read().strip().split("\n\n") if b]
    header, rest = blocks[0], blocks[1:]
    own_files = [b for b in rest if b.startswith("Files:")]
    own_licences = [b for b in rest if not b.startswith("Files:")]
    licences = collections.OrderedDict()
    for block in own_licences:
        licences[block.splitlines()[0]] = block
    files = list(own_files)
    for component in components(build, [target]):
        stanzas, texts = stanzas_for(component)
        for block in texts:
            name = block.splitlines()[0]
            if name in licences and licences[name] != block:
                # Two sources with different texts under one licence name: this source's text
                # gets a name of its own, in its stanzas too, so that no file gets the other's.
                short = name[len("License:"):].strip()
                own = f"{short}~{component.source}"
                block = block.replace(name, f"License: {own}", 1)
                pattern = re.compile(r"^(License:.*?)(?<![\w.+~-])" + re.escape(short) + r"(?![\w.+~-])", re.M)
                stanzas = [pattern.sub(lambda m: m.group(1) + own, stanza) for stanza in stanzas]
                name = f"License: {own}"
            licences[name] = block
        files += stanzas
    with open(out, "w", encoding="utf-8") as text:
        text.write("\n\n".join([header, *files, *licences.values()]) + "\n")


def notices_section(component):
    _, content = read_copyright(component.copyright_file)
    what = (", ".join(sorted(component.linked)) or
            ("its sources, compiled into the program" if component.sources else "its headers, compiled into the program"))
    rule = "=" * 78
    return (f"{rule}\n{component.source} (Debian source package {component.source} {component.version})\n"
            f"In the program: {what}\n{rule}\n\n{content.strip()}\n")


def windows_notices(build, out, targets):
    found = components(build, targets)
    sections = [notices_section(c) for c in found]
    # The texts the copyright files point to on a Debian system: a Windows user has no such folder.
    referenced = sorted(set(re.findall(re.escape(COMMON_LICENCES) + r"/([A-Za-z0-9.+-]*[A-Za-z0-9+])", "".join(sections))))
    names = collections.OrderedDict()  # GPL is GPL-3, LGPL is LGPL-3: one text, all its names
    for name in referenced:
        path = os.path.join(COMMON_LICENCES, name)
        if os.path.isfile(path):
            names.setdefault(os.path.realpath(path), []).append(path)
    texts = []
    for real, paths in names.items():
        with open(real, encoding="utf-8") as text:
            texts.append(f"{'=' * 78}\n{', '.join(paths)}\n{'=' * 78}\n\n{text.read().strip()}\n")
    intro = ("ZENOR Updater contains the following software from others, linked into zenor-updater.exe\n"
             "and zenor-updater.com. Each section names the Debian source package the code was built\n"
             "from and gives its copyright file; the licence texts those files refer to follow at the end.\n\n"
             "Components: " + ", ".join(c.source for c in found) + "\n\n")
    with open(out, "w", encoding="utf-8", newline="\r\n") as text:
        text.write(intro + "\n".join(sections) + "\n" + "\n".join(texts))


def check_copyright(build, target, path):
    with open(path, encoding="utf-8") as text:
        parsed = dep5.Copyright(text, strict=True)
    defined = {p.license.synopsis for p in parsed.all_license_paragraphs()}
    problems = []
    found = components(build, [target])
    for component in found:
        for name in sorted(component.files):
            paragraph = parsed.find_files_paragraph(name)
            if paragraph is None or component.title() not in (paragraph.comment or ""):
                problems.append(f"{name} ({component.source}) has no stanza of its own")
                continue
            licence = paragraph.license
            for each in licence_names(licence.synopsis):
                if not licence.text and each not in defined:
                    problems.append(f"{name}: the licence {each} has no text")
    for problem in problems[:20]:
        print("check-copyright:", problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("copyright covers " + ", ".join(f"{c.title()} ({len(c.files)} files)" for c in found))


def check_notices(build, path, targets):
    with open(path, encoding="utf-8") as text:
        notices = text.read().replace("\r\n", "\n")
    missing = []
    found = components(build, targets)
    for component in found:
        if notices_section(component) not in notices:
            missing.append(component.title())
    if missing:
        fail("no notice for " + ", ".join(missing))
    print("notices cover " + ", ".join(f"{c.title()} ({', '.join(sorted(c.linked)) or 'compiled in'})" for c in found))


def main(argv):
    commands = {
        "built-using": (2, lambda a: print(", ".join(f"{c.source} (= {c.version})" for c in components(a[0], [a[1]])))),
        "debian-copyright": (4, lambda a: debian_copyright(*a)),
        "windows-notices": (3, lambda a: windows_notices(a[0], a[1], a[2:])),
        "check-copyright": (3, lambda a: check_copyright(*a)),
        "check-notices": (3, lambda a: check_notices(a[0], a[1], a[2:])),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 < commands[argv[1]][0]:
        print(__doc__, file=sys.stderr)
        return 2
    commands[argv[1]][1](argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
