package main

import (
	"context"
	"errors"
	"fmt"
	"os"
	"runtime/debug"
	"sync"
	"time"
	"unicode/utf8"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/experimental/deprecated"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
	"github.com/sagernet/sing/service"
)

// Lifecycle codes as the client reads them from singbox_status.
const (
	statusStopped  = 0
	statusStarting = 1
	statusRunning  = 2
	statusStopping = 3
	statusFailed   = 4
)

// How long stop waits for the core's teardown before it reports the stop as
// pending; the caller retries, and a later stop waits for the same teardown.
const stopTimeout = 10 * time.Second

// How long start waits for the core's start to settle. A start that settles
// within it is seen as running (or failed) by the very next status read, so
// the caller's first readiness check already finds the core up; a slower
// start goes on in the background and the status follows it. The caller
// blocks for this long at most.
const startSettleLimit = 300 * time.Millisecond

// coreRun is one started core: from an accepted configuration to the end of
// its teardown.
type coreRun struct {
	instance *box.Box
	cancel   context.CancelFunc

	started chan struct{} // closed when Start has returned
	settled chan struct{} // closed once the outcome of the start is published

	closeOnce sync.Once
	closed    chan struct{} // closed when the teardown has finished
	closeErr  error         // valid once closed is closed
}

// lifecycle keeps the one core of the process. control serialises start and
// stop; state is guarded by its own lock so that status never waits for a
// start or a stop in progress.
type lifecycle struct {
	control sync.Mutex

	stateLock sync.Mutex
	state     int
	failure   string
	current   *coreRun
}

func (l *lifecycle) setState(run *coreRun, state int, failure string) {
	l.stateLock.Lock()
	l.current = run
	l.state = state
	l.failure = failure
	l.stateLock.Unlock()
}

func (l *lifecycle) snapshot() (int, string, *coreRun) {
	l.stateLock.Lock()
	defer l.stateLock.Unlock()
	return l.state, l.failure, l.current
}

// start parses the configuration with the core's own option registry,
// creates the core and starts it. It returns "" once the core accepted the
// configuration, an error text otherwise; an accepted start has settled
// (running or failed) when start returns, unless it took longer than
// startSettleLimit.
func (l *lifecycle) start(config string) string {
	run, errorText := l.launch(config)
	if run != nil {
		// Outside the control lock: a stop may end the start meanwhile.
		timer := time.NewTimer(startSettleLimit)
		defer timer.Stop()
		select {
		case <-run.settled:
		case <-timer.C:
		}
	}
	return errorText
}

// launch creates the core and starts it in the background; the run when
// the configuration was accepted, else the error text.
func (l *lifecycle) launch(config string) (run *coreRun, errorText string) {
	l.control.Lock()
	defer l.control.Unlock()
	defer recoverInto(&errorText, "start")

	state, _, _ := l.snapshot()
	// A failed run has already torn itself down, so only a live core blocks
	// a new start.
	if state != statusStopped && state != statusFailed {
		return nil, "sing-box is already running or still stopping; stop it before starting it again"
	}

	ctx := include.Context(service.ContextWith[deprecated.Manager](context.Background(), newWarningOnlyDeprecation()))
	options, err := json.UnmarshalExtendedContext[option.Options](ctx, []byte(config))
	if err != nil {
		return nil, "decode config: " + err.Error()
	}
	ctx, cancel := context.WithCancel(ctx)
	instance, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		cancel()
		return nil, "create service: " + err.Error()
	}

	run = &coreRun{
		instance: instance,
		cancel:   cancel,
		started:  make(chan struct{}),
		settled:  make(chan struct{}),
		closed:   make(chan struct{}),
	}
	l.setState(run, statusStarting, "")
	go l.runStart(run)
	return run, ""
}

func (l *lifecycle) runStart(run *coreRun) {
	// Also when a stop overtook the start and its outcome is not published.
	defer close(run.settled)
	var errorText string
	func() {
		defer recoverInto(&errorText, "start")
		if err := run.instance.Start(); err != nil {
			errorText = "start service: " + err.Error()
		}
	}()
	close(run.started)
	if errorText != "" {
		// Start closes the core itself on an error, but not after a panic
		// (a second close only reports that it is closed already). The
		// failure is published only once the teardown is over, so a new
		// start after a failed one never meets the old core's ports.
		l.closeRun(run)
		<-run.closed
		run.cancel()
	}

	l.stateLock.Lock()
	if l.current == run && l.state == statusStarting {
		if errorText == "" {
			l.state = statusRunning
		} else {
			l.state = statusFailed
			l.failure = errorText
		}
	}
	l.stateLock.Unlock()
}

// closeRun tears the core down once, after its start has returned, and
// closes run.closed when done.
func (l *lifecycle) closeRun(run *coreRun) {
	run.closeOnce.Do(func() {
		go func() {
			<-run.started
			var errorText string
			func() {
				defer recoverInto(&errorText, "close")
				if err := run.instance.Close(); err != nil && !errors.Is(err, os.ErrClosed) {
					errorText = err.Error()
				}
			}()
			if errorText != "" {
				run.closeErr = errors.New(errorText)
			}
			close(run.closed)
		}()
	})
}

// stop ends the current core and returns once its teardown has finished:
// "" when the core is down (also when none was running). A teardown that
// outlasts stopTimeout leaves the status at stopping and returns an error
// text; calling stop again keeps waiting for the same teardown.
func (l *lifecycle) stop() (errorText string) {
	l.control.Lock()
	defer l.control.Unlock()
	defer recoverInto(&errorText, "stop")

	_, _, run := l.snapshot()
	if run == nil {
		l.setState(nil, statusStopped, "")
		return ""
	}
	l.setState(run, statusStopping, "")
	run.cancel() // aborts a start that is still in progress
	l.closeRun(run)

	timer := time.NewTimer(stopTimeout)
	defer timer.Stop()
	select {
	case <-run.closed:
	case <-timer.C:
		return fmt.Sprintf("sing-box teardown did not finish within %d seconds", int(stopTimeout/time.Second))
	}

	l.setState(nil, statusStopped, "")
	if run.closeErr != nil {
		// The core is down all the same; the error only tells which part
		// complained while it closed.
		log.StdLogger().Warn("close service: ", run.closeErr)
	}
	// Give the memory of the stopped core back to the system at once rather
	// than at the collector's leisure: the client stays running without it.
	debug.FreeOSMemory()
	return ""
}

// status returns the lifecycle code and, for a failed core, its error text.
func (l *lifecycle) status() (int, string) {
	state, failure, _ := l.snapshot()
	if state != statusFailed {
		return state, ""
	}
	if failure == "" {
		failure = "sing-box failed to start"
	}
	return state, failure
}

// recoverInto turns a panic of the core into an error text: a panic that
// left the library would end the whole client process.
func recoverInto(errorText *string, operation string) {
	if recovered := recover(); recovered != nil {
		*errorText = fmt.Sprint("sing-box panicked during ", operation, ": ", recovered)
		log.StdLogger().Error(*errorText, "\n", string(debug.Stack()))
	}
}

// truncateUTF8 cuts text to at most limit bytes without splitting a
// character.
func truncateUTF8(text string, limit int) string {
	if limit <= 0 {
		return ""
	}
	if len(text) <= limit {
		return text
	}
	cut := limit
	for cut > 0 && !utf8.RuneStart(text[cut]) {
		cut--
	}
	return text[:cut]
}

// warningOnlyDeprecation reports the use of a deprecated configuration
// option once as a warning. The command-line manager of the core ends the
// process for options that are about to be removed, which must never happen
// inside the client.
type warningOnlyDeprecation struct {
	lock     sync.Mutex
	reported map[string]bool
}

func newWarningOnlyDeprecation() *warningOnlyDeprecation {
	return &warningOnlyDeprecation{reported: make(map[string]bool)}
}

func (d *warningOnlyDeprecation) ReportDeprecated(feature deprecated.Note) {
	d.lock.Lock()
	defer d.lock.Unlock()
	if d.reported[feature.Name] {
		return
	}
	d.reported[feature.Name] = true
	log.StdLogger().Warn(feature.MessageWithLink())
}
