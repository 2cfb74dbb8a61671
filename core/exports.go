// Command singbox is the proxy core of the client as a C shared library:
// the sing-box core of the pinned module behind the entry points declared in
// include/singbox.h. It only translates between C and the core.
package main

/*
#include <stdlib.h>
*/
import "C"

import (
	"unsafe"
)

var core lifecycle

// newCString returns a copy of text that the caller releases with
// singbox_free_string.
func newCString(text string) *C.char {
	return C.CString(text)
}

//export start
func start() *C.char {
	return newCString("sing-box has no configuration of its own: start it with singbox_start_config")
}

//export stop
func stop() *C.char {
	return newCString(core.stop())
}

//export singbox_start_config
func singbox_start_config(config *C.char) *C.char {
	if config == nil {
		return newCString("no configuration was given")
	}
	return newCString(core.start(C.GoString(config)))
}

//export singbox_status
func singbox_status(buffer *C.char, size C.int) C.int {
	state, failure := core.status()
	if buffer != nil && size > 0 {
		text := truncateUTF8(failure, int(size)-1)
		out := unsafe.Slice((*byte)(unsafe.Pointer(buffer)), int(size))
		n := copy(out, text)
		out[n] = 0
	}
	return C.int(state)
}

//export singbox_free_string
func singbox_free_string(text *C.char) {
	if text != nil {
		C.free(unsafe.Pointer(text))
	}
}

func main() {}
