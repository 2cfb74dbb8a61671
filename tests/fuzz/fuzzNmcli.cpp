#include "dns/systemDns.h"

#include <QList>

#include <cstddef>
#include <cstdint>

// nmcli output as the system-DNS inspection and its apply and rollback read
// it. The input is the answers of the successive nmcli calls, separated by
// the byte 0x1e; a call beyond them fails. The first byte chooses whether the
// change is applied. Nothing may crash, leak or hang, and no device name that
// nmcli could read as an option is ever passed back to it.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool apply = data[0] & 1;
    const QList<QByteArray> answers =
        QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)).split('\x1e');
    qsizetype next = 0;
    const SystemDns::Executor executor = [&](const SystemDns::Command &command) {
        const QStringList &arguments = command.arguments;
        for (qsizetype i = 2; i < arguments.size(); ++i) {
            // The device name of "device reapply <name>" and "device show <name>".
            if (arguments.at(i - 2) == QLatin1String("device")
                && (arguments.at(i - 1) == QLatin1String("reapply")
                    || arguments.at(i - 1) == QLatin1String("show"))
                && arguments.at(i).startsWith(u'-'))
                __builtin_trap();
        }
        SystemDns::CommandResult result;
        if (next >= answers.size() || next >= 64)
            return result;
        const QByteArray &answer = answers.at(next++);
        // A leading 0x1f makes the call fail with output.
        result.exitCode = answer.startsWith('\x1f') ? 1 : 0;
        result.standardOutput = answer;
        return result;
    };
    SystemDns::configure(SystemDns::Platform::Linux, executor, apply);
    return 0;
}
