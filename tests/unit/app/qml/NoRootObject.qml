import QtQuick

// No object at all: loading this creates no root object.
