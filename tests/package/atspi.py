"""What a screen reader sees of one running program, found by its process id. Run it with the
system's Python, which has pyatspi:
  atspi.py <pid> names         the names and texts of its elements, one a line
  atspi.py <pid> press <name>  presses its button <name>; exit status 1 when it has none
  atspi.py <pid> act <role> <text>  does the first action of its first <role> (a role name such
                               as "link" or "check box") whose name holds <text>; 1 when none
"""

import sys

import pyatspi


def elements(node, depth=0):
    yield node
    if depth < 60:
        for child in node:
            if child is not None:
                yield from elements(child, depth + 1)


def text_of(node) -> str:
    try:
        text = node.queryText()
    except NotImplementedError:
        return ""
    # Child elements stand in the text as U+FFFC.
    return text.getText(0, -1).replace("\ufffc", " ").replace("\n", " ").strip()


def main(pid: int, verb: str, name: str = "", text: str = "") -> int:
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        for e in elements(app):
            if verb == "names":
                for line in (e.name, text_of(e)):
                    if line:
                        print(line)
            elif verb == "press" and e.name == name and e.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                e.queryAction().doAction(0)
                return 0
            elif verb == "act" and e.getRoleName() == name and text in (e.name or ""):
                e.queryAction().doAction(0)
                return 0
        return 0 if verb == "names" else 1
    return 1


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), *sys.argv[2:]))
