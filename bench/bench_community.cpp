// The community client under answers far larger than any real one.
//
// A child process plays the service on 127.0.0.1 (plain sockets, so that its
// work and memory stay out of the figures) and answers:
//   /markets/account      1 GiB body with a Content-Length
//   /markets/leaderboard  1 GiB body without one (ends when the server closes)
//   /markets/messages     a valid message list just below the answer cap
//   anything else         {} (the noise floor of the stall figure)
// Each benchmark makes one call and reports the time to its result
// (seconds_to_result), the peak memory above the resident size before the call
// (peak_MB, VmHWM after resetting it), and the longest gap between the ticks of
// a 1 ms timer on the calling (GUI) thread (longest_stall_ms).
//
// Parameters (environment):
//   TAMBREL_BENCH_ANSWER_BYTES   bytes of the oversized answers   (1 GiB)

#include "community/client/CommunityAPI.h"
#include "community/client/CommunityJson.h"
#include "system/files/UniqueFd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcStatus.h"

namespace {

qint64 answerBytes = qint64(1) << 30;
int servicePort = 0;
CommunityAPI *api = nullptr;

using benchproc::statusKb;

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

QByteArray messageList()
{
    QJsonArray list;
    QByteArray out;
    for (int i = 0;; ++i) {
        const CommunityMessage message{
            QStringLiteral("m%1").arg(i),
            QStringLiteral("quenfold"),
            QStringLiteral("Poster %1").arg(i % 97),
            QStringLiteral("A post of an ordinary length, number %1, with a few words more.").arg(i),
            QDateTime::fromMSecsSinceEpoch(1767312000000 + i, Qt::UTC),
            QDateTime::fromMSecsSinceEpoch(1767398400000 + i, Qt::UTC),
            QStringLiteral("author-%1").arg(i % 97)};
        list.append(CommunityJson::toJson(message));
        if (i % 1000 == 999) {
            const QByteArray next =
                QJsonDocument(QJsonObject{{QStringLiteral("messages"), list}}).toJson(QJsonDocument::Compact);
            if (next.size() > CommunityAPI::maximumAnswerBytes * 9 / 10)
                return out;
            out = next;
        }
    }
}

// The service: one connection at a time, each closed after its answer.
[[noreturn]] void serve(int listener)
{
    const QByteArray messages = messageList();
    const std::string filler(64 * 1024, 'a');
    for (;;) {
        const UniqueFd connection(::accept(listener, nullptr, nullptr));
        if (!connection)
            continue;
        const int fd = connection.get();
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, std::size_t(n));
        }
        const bool announced = request.find(" /markets/account") != std::string::npos;
        const bool oversized = announced || request.find(" /markets/leaderboard") != std::string::npos;
        const QByteArray valid = request.find(" /markets/messages") != std::string::npos ? messages : QByteArray("{}");
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (!oversized) {
            head += "Content-Length: " + std::to_string(valid.size()) + "\r\n\r\n";
            writeAll(fd, head.data(), head.size()) && writeAll(fd, valid.constData(), std::size_t(valid.size()));
        } else {
            if (announced)
                head += "Content-Length: " + std::to_string(answerBytes) + "\r\n";
            head += "\r\n{\"pad\":\"";
            qint64 sent = qint64(head.size()) - qint64(head.find("\r\n\r\n") + 4);
            bool open = writeAll(fd, head.data(), head.size());
            while (open && sent < answerBytes - 2) {
                const std::size_t n = std::size_t(std::min<qint64>(qint64(filler.size()), answerBytes - 2 - sent));
                open = writeAll(fd, filler.data(), n);
                sent += qint64(n);
            }
            if (open)
                writeAll(fd, "\"}", 2);
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
    }
}

// Each figure is the worst of the iterations.
template <typename Call>
void measure(benchmark::State &state, Call call, bool expectSuccess)
{
    double worstSeconds = 0, worstPeak = 0, worstStall = 0;
    for (auto _ : state) {
        const long before = statusKb("VmRSS:");
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longestStall = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestStall = std::max(longestStall, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticker.start(1);
        const bool succeeded = call();
        const qint64 elapsed = clock.nsecsElapsed();
        ticker.stop();
        longestStall = std::max(longestStall, elapsed - lastTick);
        if (succeeded != expectSuccess)
            state.SkipWithError(expectSuccess ? "the call failed" : "the call succeeded");
        worstSeconds = std::max(worstSeconds, double(elapsed) / 1e9);
        worstPeak = std::max(worstPeak, double(statusKb("VmHWM:") - before) / 1024.0);
        worstStall = std::max(worstStall, double(longestStall) / 1e6);
    }
    state.counters["seconds_to_result"] = worstSeconds;
    state.counters["peak_MB"] = worstPeak;
    state.counters["longest_stall_ms"] = worstStall;
}

QUrl endpoint(const QString &name)
{
    return api->endpointUrl({name});
}

bool sendGet(const QString &name)
{
    const auto answer = QCoro::waitFor(
        api->send(endpoint(name), QByteArrayLiteral("GET"), QStringLiteral("token"), std::nullopt, std::nullopt));
    return bool(answer);
}

void BM_OversizedAnswerWithLength(benchmark::State &state)
{
    measure(
        state, [] { return sendGet(QStringLiteral("account")); }, false);
}

void BM_OversizedAnswerWithoutLength(benchmark::State &state)
{
    measure(
        state, [] { return sendGet(QStringLiteral("leaderboard")); }, false);
}

void BM_MessageListNearTheCap(benchmark::State &state)
{
    measure(
        state, [] { return bool(QCoro::waitFor(api->fetchMessages(QStringLiteral("quenfold")))); }, true);
}

void BM_SmallAnswer(benchmark::State &state)
{
    measure(
        state, [] { return sendGet(QStringLiteral("other")); }, true);
}

BENCHMARK(BM_SmallAnswer)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OversizedAnswerWithLength)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OversizedAnswerWithoutLength)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageListNearTheCap)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (const char *env = std::getenv("TAMBREL_BENCH_ANSWER_BYTES"))
        answerBytes = std::max<qint64>(16, std::strtoll(env, nullptr, 10));

    // The service process starts before Qt does.
    UniqueFd listening(::socket(AF_INET, SOCK_STREAM, 0));
    const int listener = listening.get();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 8) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("bench_community: listen");
        return 1;
    }
    servicePort = ntohs(address.sin_port);
    const pid_t child = ::fork();
    if (child == 0)
        serve(listener);
    listening.reset();

    int status = 0;
    {
        QCoreApplication app(argc, argv);
        CommunityAPI client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(servicePort)));
        api = &client;
        // The first call waits for the service to build its list and sets the client up.
        sendGet(QStringLiteral("other"));
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        api = nullptr;
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, &status, 0);
    return 0;
}
