// A plugin that only tells that it was loaded: its constructor creates the
// file "<its own path>.loaded". It claims to be Qt's "offscreen" platform, so
// that a plugin path that Qt searches before its own makes Qt load it; it
// never becomes a working plugin.
#include <QObject>

#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

__attribute__((constructor)) void recordLoad()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void *>(&recordLoad), &info) == 0 || !info.dli_fname)
        return;
    const std::string marker = std::string(info.dli_fname) + ".loaded";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

class KorvantaMarkerPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(
        IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "marker.json")
};

#include "markerPlugin.moc"
