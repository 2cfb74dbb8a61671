// Writes the seeds of the core-policy fuzzer: configurations as the
// connection service has the builder write them, one for each way the policy
// tells them apart (local proxy or TUN, the local network shared, rule use,
// IPv6), so that the fuzzer starts from inputs the policy takes whole and its
// changes reach every check down to the outbound rules. Run it again when the
// builder's shape changes (tst_corepolicy then says that a seed is refused):
//
//     korvanta_write_corepolicy_seeds tests/fuzz/seeds/corepolicy
//
// Each seed holds a few of the routes below, so that it stays within the
// fuzzer's input size and every kind of route is in some seed.
#include "config/config.h"
#include "config/shareLink.h"
#include "configCases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kVless = u"vless://bf000d23-0752-40b4-affe-68f7707a966"_s;

struct Seed {
    const char *file;
    bool tun;
    bool lanProxy;
    bool useRules;
    bool ipv6;
    QStringList links;
};

QList<Seed> seeds()
{
    const QString reality = kVless
        + u"1@198.51.100.1:443?security=reality&sni=www.example.org"
          u"&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=6ba85179&flow=xtls-rprx-vision"
          u"&type=tcp&tfo=1#JP%20Tokyo"_s;
    const QString webSocket = kVless
        + u"2@198.51.100.2:443?security=tls&sni=cdn.example.com&alpn=h2,http/1.1&fp=chrome"
          u"&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example.com#US%20West"_s;
    const QString grpc =
        kVless + u"3@198.51.100.3:443?security=tls&type=grpc&serviceName=tunnel#SG"_s;
    const QString quic = kVless + u"4@198.51.100.6:443?security=tls&sni=q.example&type=quic#FR"_s;
    const QString http =
        kVless + u"5@198.51.100.8:80?type=http&path=%2Fh%2520x&host=h.example#HTTP"_s;
    const QString httpUpgrade = kVless
        + u"6@198.51.100.9:443?security=tls&fp=firefox&type=httpupgrade&path=%2Fup"
          u"&host=u.example#UP"_s;
    const QString shadowsocks = u"ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388#HK"_s;
    const QString shadowsocks2022 =
        u"ss://2022-blake3-aes-128-gcm:MTIzNDU2Nzg5MGFiY2RlZg%3D%3D@198.51.100.11:8388#SS22"_s;
    const QString obfsPlugin = u"ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.12:8388/"
                               u"?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Do.example#OBFS"_s;
    const QString v2rayPlugin =
        u"ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388/"
        u"?plugin=v2ray-plugin%3Bpath%3D%2Fv%3Bmux%3D4%3Bhost%3Dv.example#NL"_s;
    const QString hysteria =
        u"hy2://p4ss@198.51.100.5:8443?sni=h.example&obfs=salamander&obfs-password=ob#DE"_s;
    const QString hysteriaInsecure = u"hysteria2://u:p4ss@198.51.100.13?insecure=1#INS"_s;
    return {
        {"proxy.json", false, false, false, true,
            {reality, webSocket, grpc, shadowsocks, hysteria, quic}},
        {"proxy-lan-rules.json", false, true, true, true, {http, httpUpgrade, obfsPlugin}},
        {"tun-ipv6.json", true, false, false, true,
            {shadowsocks2022, v2rayPlugin, hysteriaInsecure, webSocket}},
        {"tun-rules-no-ipv6.json", true, false, true, false, {reality, httpUpgrade, hysteria}},
        {"tun-lan-rules-ipv6.json", true, true, true, true, {grpc, shadowsocks, http}},
    };
}

bool write(const QDir &folder, const Seed &seed, const QTemporaryDir &fixtures)
{
    ConfigCases::Proxies proxies;
    for (const QString &link : seed.links) {
        if (!parseShareLink(shareLinkUrl(link), proxies.outbounds, proxies.tags,
                link.left(link.indexOf(u"://"_s)))) {
            std::fprintf(stderr, "the parser refused %s\n", qPrintable(link));
            return false;
        }
    }
    ConfigCases::setIpv6Switch(fixtures, seed.ipv6 ? "0\n" : "1\n");
    ProxyConfigOptions options;
    options.noRules = !seed.useRules;
    options.lanProxy = seed.lanProxy;
    // The paths the rule sets would have; nothing is written there.
    options.publishRuleSets = false;
    const QJsonObject config = buildConfig(proxies.outbounds, proxies.tags,
        u"127.0.0.1:24601"_s, makeClashSecret(), u"proxy"_s, seed.tun, proxies.tags.constFirst(),
        1080, options);
    const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
    QFile file(folder.filePath(QString::fromLatin1(seed.file)));
    if (config.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(json) != json.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    std::printf("%s: %lld bytes\n", seed.file, qlonglong(json.size()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The same paths for whoever runs it: the user's data folder as it is
    // on a usual desktop.
    qputenv("XDG_DATA_HOME", "/home/user/.local/share");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"korvanta"_s);
    QCoreApplication::setApplicationName(u"korvanta"_s);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir fixtures;
    if (!folder.exists() || !fixtures.isValid()) {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 1;
    }
    for (const Seed &seed : seeds()) {
        if (!write(folder, seed, fixtures))
            return 1;
    }
    return 0;
}
