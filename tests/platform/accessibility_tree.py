# Prints the accessibility tree of the application with process id argv[1], as a screen reader reads it
# through AT-SPI, as JSON: each node {role, name, states, text, value, children}.
import json
import sys

import pyatspi
from gi.repository import Atspi

STATES = ('selected', 'checked', 'pressed', 'focused', 'focusable', 'showing', 'expanded')


def node(accessible, depth):
    entry = {'role': accessible.getRoleName(), 'name': accessible.name or ''}
    entry['states'] = [name for name in (pyatspi.stateToString(s) for s in accessible.getState().getStates())
                       if name in STATES]
    try:
        text = accessible.queryText()
        entry['text'] = text.getText(0, text.characterCount)
    except NotImplementedError:
        entry['text'] = ''
    value = accessible.get_value_iface()
    if value is not None:
        entry['value'] = {'now': value.get_current_value(), 'max': value.get_maximum_value(),
                          'text': Atspi.Value.get_text(value) or ''}
        entry['attributes'] = accessible.get_attributes() or {}
    entry['children'] = []
    if depth < 60:
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                entry['children'].append(node(child, depth + 1))
    return entry


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.get_process_id() == pid:
            print(json.dumps(node(application, 0)))
            return 0
    print('null')
    return 0


sys.exit(main())
