// korvanta-core: runs the proxy core (singbox.so) for the client, and may
// hold the network capabilities for TUN mode while the client holds none.
// It serves one client over the socket at descriptor 3 (see coreLaunch.h and
// coreFrames.h), starts and stops the core only with a configuration that
// passes corePolicy.h, with copies of the rule-set files it read itself
// (coreRuleSets.h), and forwards its own standard output and error as
// output events. It drops CAP_NET_BIND_SERVICE, which nothing it runs needs
// (of the two the launcher hands it, CAP_NET_ADMIN stays), and nobody may
// dump or trace it.
//
// It stops the core and exits, within kExitDeadline whatever it is doing
// (a start, a long message, a send the client does not take), when the
// client's end of the socket closes, when the window process ends (its
// process descriptor at descriptor 4) even while another process holds a
// copy of the socket, on SIGTERM, SIGINT or SIGHUP, and when a message it
// sends is not taken within kSendDeadline. A thread of its own watches for
// these.
//
// Exit codes:
//   0  ended: the socket closed, the window ended, a termination signal
//      came or the client stopped reading (the core stopped, or its stop
//      outlasted the deadline)
//   2  not started as the client starts it: descriptor 3 is not a stream
//      socket, or descriptor 4 not the window's process descriptor
//   3  it could not keep its capabilities to itself: the inheritable or
//      ambient set could not be emptied, no_new_privs could not be set, or
//      the capability to listen below port 1024 could not be dropped
//   4  it could not set itself up (non-dumpable, output capture, signal
//      handling, its watch)
// Each but the first is said on the socket (as a line of standard error)
// when the socket is usable, and on standard error.
//
// Requests and answers ({"id":n,...} in, the same id out):
//   hello        -> pid, exports of the library, its file, the load error
//   start config -> result (text or null) | error (refused configuration)
//   stop         -> result (text or null)
//   status       -> code, text
//   capabilities -> netAdmin, netBindService (this process's effective set)
// Unsolicited: {"event":"output","stream":"stdout"|"stderr","line":...}.
#include "coreConfinement.h"
#include "coreFrames.h"
#include "coreJson.h"
#include "coreLaunch.h"
#include "corePolicy.h"
#include "coreRuleSets.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CoreJson::Value;

constexpr int kSocket = CoreLaunch::kCoreSocketFd;
constexpr int kWindow = CoreLaunch::kWindowProcessFd;

constexpr int kExitNotStartedByClient = 2;
constexpr int kExitCapabilities = 3;
constexpr int kExitSetUp = 4;
constexpr int kStatusBufferSize = 4096;
// A captured line longer than this reaches the client cut to one byte more,
// which its output capture records as oversized.
constexpr size_t kMaxLineBytes = 65536;
// How long the core may take to stop once the client is gone.
constexpr auto kExitDeadline = std::chrono::milliseconds(900);
// How long one message may wait for the client to take it. The client gives
// up on an answer after 15 s; a client that takes nothing for longer is not
// reading any more, and the process ends as when it is gone.
constexpr auto kSendDeadline = std::chrono::seconds(20);

// How every refusal of a configuration begins, for the client's log.
const std::string kRefused = "The proxy core refused the configuration: ";

constexpr char kMissingStartConfig[] =
    "The packaged sing-box library does not support in-memory configuration "
    "(singbox_start_config). Update the native library with the application.";

using StartConfigFunction = char *(*)(const char *);
using StopFunction = char *(*)();
using StatusFunction = int (*)(char *, int);
using FreeStringFunction = void (*)(char *);

struct Library {
    StartConfigFunction startConfig = nullptr;
    StopFunction stop = nullptr;
    StatusFunction status = nullptr;
    FreeStringFunction freeString = nullptr;
    std::string path;
    std::string loadError;
};

std::mutex g_sendLock;
std::atomic<bool> g_socketBroken {false};
// Whatever ends this process writes a byte here: the handler of the
// termination signals, and a thread that finds the client gone. The watch
// thread reads it.
int g_endPipe[2] = {-1, -1};

void requestEnd()
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_endPipe[1], &byte, 1);
    errno = saved;
}

void sendValue(const Value &value)
{
    const std::string frame = CoreFrames::encode(CoreJson::serialize(value));
    std::lock_guard guard(g_sendLock);
    if (!g_socketBroken.load()
        && !CoreFrames::sendAll(kSocket, frame.data(), frame.size(), kSendDeadline)) {
        g_socketBroken.store(true);
        requestEnd();
    }
}

// Test builds let a test hand this process a stand-in core library, but
// never while it holds a capability its user does not have: a process of an
// ordinary user with an empty permitted set, or root's own (nothing to gain)
// outside secure execution.
bool testVariablesAllowed()
{
#ifdef KORVANTA_TEST_SEAMS
    if (::getauxval(AT_SECURE) != 0)
        return false;
    if (::getuid() == 0 && ::geteuid() == 0)
        return true;
    uint64_t effective = ~0ULL;
    uint64_t permitted = ~0ULL;
    return ::geteuid() != 0 && CoreConfinement::readCapabilities(&effective, &permitted)
        && effective == 0 && permitted == 0;
#else
    return false;
#endif
}

// `name` in the folder of this program as the kernel knows it, whatever
// the command line says; empty when that cannot be read.
std::string besideThisProgram(const char *name)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string file(path, size_t(length));
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1) + name;
}

// Loads the core library: singbox.so beside this program, or in a test
// build the stand-in a test names. Loaded only here, after the capability
// sets were emptied, so that no thread of the core's runtime exists before.
Library loadLibrary(bool allowTestLibrary)
{
    Library library;
    const char *testLibrary = allowTestLibrary ? std::getenv("KORVANTA_TEST_CORE_LIBRARY") : nullptr;
    library.path = testLibrary && *testLibrary ? std::string(testLibrary)
                                               : besideThisProgram(CoreLaunch::kCoreLibraryName);
    void *handle = library.path.empty() ? nullptr : ::dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = library.path.empty() ? nullptr : ::dlerror();
        library.loadError = std::string("The proxy core library cannot be loaded: ")
            + (reason ? reason : "the folder of korvanta-core is unknown");
        return library;
    }
    library.stop = reinterpret_cast<StopFunction>(::dlsym(handle, "stop"));
    library.startConfig = reinterpret_cast<StartConfigFunction>(::dlsym(handle, "singbox_start_config"));
    library.status = reinterpret_cast<StatusFunction>(::dlsym(handle, "singbox_status"));
    library.freeString = reinterpret_cast<FreeStringFunction>(::dlsym(handle, "singbox_free_string"));
    if (!library.startConfig)
        library.loadError = kMissingStartConfig;
    return library;
}

// The text of a string the core returned, released through it when it can;
// `isNull` tells a null string from an empty one.
std::string takeString(const Library &library, char *text, bool *isNull)
{
    *isNull = text == nullptr;
    if (!text)
        return {};
    std::string result = CoreJson::toValidUtf8(text);
    if (library.freeString)
        library.freeString(text);
    return result;
}

Value answerFor(const Value *id)
{
    Value answer = Value::object();
    if (id)
        answer.insert("id", *id);
    return answer;
}

Value resultAnswer(const Value *id, bool isNull, std::string text)
{
    Value answer = answerFor(id);
    answer.insert("result", isNull ? Value {} : Value::string(std::move(text)));
    return answer;
}

Value resultAnswer(const Value *id, const Library &library, char *returned)
{
    bool isNull = false;
    std::string text = takeString(library, returned, &isNull);
    return resultAnswer(id, isNull, std::move(text));
}

Value errorAnswer(const Value *id, const std::string &error)
{
    Value answer = answerFor(id);
    answer.insert("error", Value::string(CoreJson::toValidUtf8(error)));
    return answer;
}

class Core {
public:
    explicit Core(Library library) : m_library(std::move(library)) { }

    Value handle(const Value &request)
    {
        const Value *id = request.member("id");
        const Value *op = request.member("op");
        if (!op || !op->isString())
            return errorAnswer(id, "the request names no operation");
        if (op->text == "hello")
            return hello(id);
        if (op->text == "start")
            return start(id, request.member("config"));
        if (op->text == "stop")
            return stop(id);
        if (op->text == "status")
            return status(id);
        if (op->text == "capabilities")
            return capabilities(id);
        return errorAnswer(id, "unknown operation \"" + op->text + "\"");
    }

    // Stops a core that may be running; called from the watch thread when
    // the client is gone, whatever the serving thread is doing.
    void stopForExit()
    {
        if (m_mayRun.load() && m_library.stop) {
            bool isNull = false;
            takeString(m_library, m_library.stop(), &isNull);
        }
    }

private:
    Value hello(const Value *id) const
    {
        Value exports = Value::object();
        exports.insert("startConfig", Value::boolean_(m_library.startConfig != nullptr));
        exports.insert("stop", Value::boolean_(m_library.stop != nullptr));
        exports.insert("status", Value::boolean_(m_library.status != nullptr));
        exports.insert("freeString", Value::boolean_(m_library.freeString != nullptr));
        Value answer = answerFor(id);
        answer.insert("pid", Value::number(::getpid()));
        answer.insert("exports", std::move(exports));
        answer.insert("library", Value::string(CoreJson::toValidUtf8(m_library.path)));
        answer.insert("loadError", Value::string(m_library.loadError));
        return answer;
    }

    Value start(const Value *id, const Value *config)
    {
        if (!m_library.startConfig)
            return errorAnswer(id, m_library.loadError);
        if (!config || !config->isString())
            return errorAnswer(id, "the start request carries no configuration");
        if (config->text.size() > CorePolicy::kMaxConfigBytes)
            return errorAnswer(id, kRefused + "it is larger than "
                    + std::to_string(CorePolicy::kMaxConfigBytes / (1024 * 1024)) + " MiB.");
        Value parsed;
        std::string error;
        if (!CoreJson::parse(config->text, &parsed, &error))
            return errorAnswer(id, kRefused + "it is not valid JSON (" + error + ").");
        const std::string refusal = CorePolicy::refusal(parsed);
        if (!refusal.empty())
            return errorAnswer(id, kRefused + refusal + ".");
        std::vector<UniqueFd> copies;
        if (const std::string problem = CoreRuleSets::takeCopies(&parsed, &copies); !problem.empty())
            return errorAnswer(id, kRefused + problem + ".");
        // The core gets exactly what was checked, written out anew, with the
        // copies of the rule sets in place of their files.
        const std::string checked = CoreJson::serialize(parsed);
        m_mayRun.store(true);
        bool isNull = false;
        std::string text = takeString(m_library, m_library.startConfig(checked.c_str()), &isNull);
        // A core that took the configuration reads the copies from now on;
        // the one before it (which had the previous copies) is down, or the
        // start would have been refused.
        if (!isNull && text.empty())
            m_ruleSetCopies = std::move(copies);
        return resultAnswer(id, isNull, std::move(text));
    }

    Value stop(const Value *id)
    {
        if (!m_library.stop)
            return errorAnswer(id, "the core library has no stop");
        return resultAnswer(id, m_library, m_library.stop());
    }

    Value status(const Value *id) const
    {
        Value answer = answerFor(id);
        if (!m_library.status) {
            answer.insert("code", Value::number(-1));
            answer.insert("text", Value::string({}));
            return answer;
        }
        char buffer[kStatusBufferSize] = {};
        const int code = m_library.status(buffer, kStatusBufferSize);
        // The core's text is trusted to fit, not to be terminated.
        buffer[kStatusBufferSize - 1] = '\0';
        answer.insert("code", Value::number(code));
        answer.insert("text", Value::string(CoreJson::toValidUtf8(buffer)));
        return answer;
    }

    static Value capabilities(const Value *id)
    {
        uint64_t effective = 0;
        uint64_t permitted = 0;
        if (!CoreConfinement::readCapabilities(&effective, &permitted))
            effective = 0;
        Value answer = answerFor(id);
        answer.insert("netAdmin", Value::boolean_((effective >> 12) & 1)); // CAP_NET_ADMIN
        answer.insert("netBindService", Value::boolean_((effective >> 10) & 1)); // CAP_NET_BIND_SERVICE
        return answer;
    }

    Library m_library;
    std::atomic<bool> m_mayRun {false};
    // The rule sets of the running core, open while it may read them.
    std::vector<UniqueFd> m_ruleSetCopies;
};

// Descriptors 1 and 2 become pipes that the output thread reads, so that the
// core's log (and any stray output of the libraries) reaches the client.
bool captureOutput(int readEnds[2])
{
    for (int stream = 0; stream < 2; ++stream) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        if (::dup2(ends[1], stream + 1) != stream + 1) {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        ::close(ends[1]);
        readEnds[stream] = ends[0];
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void sendLine(const char *stream, const std::string &line)
{
    Value event = Value::object();
    event.insert("event", Value::string("output"));
    event.insert("stream", Value::string(stream));
    event.insert("line", Value::string(CoreJson::toValidUtf8(line)));
    sendValue(event);
}

void outputThreadMain(int readEnds[2])
{
    static const char *const names[2] = {"stdout", "stderr"};
    std::string lines[2];
    bool open[2] = {true, true};
    char block[4096];
    while (open[0] || open[1]) {
        pollfd pending[2] = {{open[0] ? readEnds[0] : -1, POLLIN, 0},
            {open[1] ? readEnds[1] : -1, POLLIN, 0}};
        if (::poll(pending, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int stream = 0; stream < 2; ++stream) {
            if (!open[stream] || pending[stream].revents == 0)
                continue;
            const ssize_t got = ::read(readEnds[stream], block, sizeof block);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                open[stream] = false;
                if (!lines[stream].empty())
                    sendLine(names[stream], lines[stream]);
                continue;
            }
            std::string &line = lines[stream];
            for (ssize_t i = 0; i < got; ++i) {
                if (block[i] == '\n') {
                    sendLine(names[stream], line);
                    line.clear();
                } else if (line.size() <= kMaxLineBytes) {
                    line.push_back(block[i]);
                }
            }
        }
    }
}

void onSignal(int)
{
    requestEnd();
}

bool watchSignals()
{
    if (::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    // On the signal stack where a thread has one: the core's runtime runs
    // its threads on small stacks of its own and gives each a signal stack.
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// The watch thread: waits for whatever ends this process (a byte on the end
// pipe, the window's end, the client's end of the socket closing), then
// stops the core and ends it. It does nothing else, so that the end comes
// within kExitDeadline whatever the other threads are doing.
[[noreturn]] void watchForTheEnd(Core *core, int window)
{
    for (;;) {
        // The socket is watched only for its end (POLLHUP comes unasked).
        pollfd pending[3] = {{g_endPipe[0], POLLIN, 0}, {window, POLLIN, 0}, {kSocket, 0, 0}};
        const int ready = ::poll(pending, 3, -1);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;
    }
    // The core must be down (TUN device and routes removed) within the
    // deadline, whatever it takes to stop.
    try {
        std::thread([core] {
            core->stopForExit();
            ::_exit(0);
        }).detach();
    } catch (...) {
        ::_exit(0);
    }
    std::this_thread::sleep_for(kExitDeadline);
    ::_exit(0);
}

// Serves requests until the socket closes or breaks.
void serve(Core &core)
{
    CoreFrames::Reader reader;
    char block[65536];
    for (;;) {
        pollfd pending {kSocket, POLLIN, 0};
        if (::poll(&pending, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const ssize_t got = ::recv(kSocket, block, sizeof block, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            return;
        reader.append(block, size_t(got));
        std::string payload;
        for (;;) {
            const CoreFrames::Reader::Result result = reader.next(&payload);
            if (result == CoreFrames::Reader::Result::NeedMore)
                break;
            if (result == CoreFrames::Reader::Result::Oversized) {
                sendValue(errorAnswer(nullptr, "the message is larger than "
                        + std::to_string(CoreFrames::kMaxFrameBytes / (1024 * 1024)) + " MiB"));
                continue;
            }
            Value request;
            std::string error;
            if (!CoreJson::parse(payload, &request, &error))
                sendValue(errorAnswer(nullptr, "the message is not valid JSON: " + error));
            else if (!request.isObject())
                sendValue(errorAnswer(nullptr, "the message is not a JSON object"));
            else
                sendValue(core.handle(request));
            if (g_socketBroken.load())
                return;
        }
    }
}

bool isStreamSocket(int fd)
{
    struct stat status {};
    int type = 0;
    socklen_t length = sizeof type;
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)
        && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// Ends set-up with `code`, saying why on the socket when it is usable (the
// client logs the line) and on standard error.
int failStartUp(int code, const std::string &reason, bool socketUsable = true)
{
    const std::string line = "korvanta-core: " + reason;
    if (socketUsable)
        sendLine("stderr", line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return code;
}

} // namespace

int main()
{
    if (!isStreamSocket(kSocket))
        return failStartUp(kExitNotStartedByClient,
            "descriptor " + std::to_string(kSocket)
                + " is not the client's socket; this program is started by the client",
            false);
    // The socket must not leak into anything the core might start, and
    // neither may the capabilities: they stay with this process.
    if (::fcntl(kSocket, F_SETFD, FD_CLOEXEC) != 0)
        return failStartUp(kExitSetUp, std::string("cannot keep its socket to itself: ")
                + std::strerror(errno));
    std::string problem;
    if (!CoreConfinement::keepCapabilitiesToThisProcess(&problem))
        return failStartUp(kExitCapabilities, problem);
    if (!CoreConfinement::dropUnneededCapabilities(&problem))
        return failStartUp(kExitCapabilities, problem);
    const CoreConfinement::WindowWatch watch =
        CoreConfinement::checkWindowDescriptor(kWindow, &problem);
    if (watch == CoreConfinement::WindowWatch::Refused)
        return failStartUp(kExitNotStartedByClient, problem);
    // After the look at descriptor 4's entry in /proc, which this makes
    // root's; before anything of the configuration is in memory.
    if (!CoreConfinement::refuseDumpsAndTracing(&problem))
        return failStartUp(kExitSetUp, problem);
    if (::chdir("/") != 0)
        return failStartUp(kExitSetUp, std::string("cannot enter /: ") + std::strerror(errno));

    const bool allowTestLibrary = testVariablesAllowed();
    int readEnds[2] = {-1, -1};
    if (!captureOutput(readEnds))
        return failStartUp(kExitSetUp, "cannot capture its output");
    std::thread(outputThreadMain, readEnds).detach();
    if (watch == CoreConfinement::WindowWatch::Unsupported)
        sendLine("stderr", "korvanta-core: this kernel has no process descriptors (pidfd); the core "
                           "process ends when the window's socket closes, not when the window ends");

    Core core(loadLibrary(allowTestLibrary));
    // After the library: the core's runtime looks at the handlers it finds
    // when it starts, and these are the ones that count.
    // Threads run from here on: a failure ends the process at once.
    if (!watchSignals())
        ::_exit(failStartUp(kExitSetUp, "cannot handle termination signals"));
    const int window = watch == CoreConfinement::WindowWatch::Watched ? kWindow : -1;
    try {
        std::thread(watchForTheEnd, &core, window).detach();
    } catch (...) {
        ::_exit(failStartUp(kExitSetUp, "cannot watch for its end"));
    }
    serve(core);

    // The client is gone: the watch thread stops the core and ends the
    // process.
    requestEnd();
    for (;;)
        ::pause();
}
