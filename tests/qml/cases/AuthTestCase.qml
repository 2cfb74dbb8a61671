import QtQuick
import QtTest

// What the tests of the sign-in screens share: finding a part by name, and
// typing and clicking as a user does. A step change shows and hides rows,
// and the layouts place them only before the next frame, so a click waits
// for that first: an item's position is stale until then.
TestCase {
    id: authTestCase

    visible: true
    when: windowShown

    function part(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    // Key by key into the field, as a user types.
    function typeInto(field, text) {
        field.forceActiveFocus()
        verify(field.activeFocus)
        for (const character of text)
            keyClick(character)
    }

    function layoutPending(item) {
        if (isPolishScheduled(item))
            return true
        const children = item.children
        for (let i = 0; i < children.length; ++i) {
            if (layoutPending(children[i]))
                return true
        }
        return false
    }

    function click(item, x, y) {
        tryVerify(() => !layoutPending(authTestCase), 5000, "the layouts settle")
        if (x === undefined)
            mouseClick(item)
        else
            mouseClick(item, x, y)
    }
}
