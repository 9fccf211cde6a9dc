#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The service's front door: httplib parses requests and routes them, but connections are
// accepted and read here. One thread reads every connection until its request (head and
// body) is whole, so a slow client holds a buffer, not a worker; a whole request has one
// deadline, and a body is limited whatever its framing. Workers then run the requests,
// taking turns among client addresses so that no one address holds more than its share.
// Connections beyond a client's share of the door are answered "busy" at once; when every
// connection is taken, the address holding the most gives one up to a newcomer.
class HttpFront : public httplib::Server
{
public:
    struct Limits
    {
        int workers = 64;                               // requests run at once
        int perClientWorkers = 8;                       // of those, for one client address
        int connections = 512;                          // open connections in all
        int perClient = 32;                             // open connections of one client address
        std::chrono::milliseconds requestTime{15000};   // head and body of one request, from its first byte
        std::chrono::milliseconds idleTime{5000};       // wait for the first byte of a request
        std::chrono::milliseconds writeTime{30000};     // no progress while writing an answer
        int requestsPerConnection = 100;
        std::size_t maxBody = 64 * 1024;                // decoded body
    };

    explicit HttpFront(Limits limits);
    ~HttpFront() override;

    // Listens; the bound port, or -1.
    int bindTo(const std::string &host, int port);
    // Serves until halt(); every worker has finished when it returns.
    bool serve();
    // Any thread but a signal handler.
    void halt();

    // A POST whose body (read with the limits above, decoded) is handed to the handler. A
    // body over the limit is answered 413, one cut short or late 400/408, before the handler.
    using BodyHandler = std::function<void(const httplib::Request &, httplib::Response &, const std::string &body)>;
    void postWithBody(const std::string &pattern, BodyHandler handler);

    // What a connection refused at the door is told (the service's busy envelope).
    void setBusyAnswer(const std::string &body, const std::string &contentType);
    // What a client is told whose request was not whole in time.
    void setLateAnswer(const std::string &body, const std::string &contentType);

    struct Client;   // one open connection (defined with the reader)

private:
    using ClientPtr = std::unique_ptr<Client>;
    void readLoop();
    void workerLoop();
    // Runs one request; true when the connection stays open for the next one.
    bool runRequest(Client &client);
    // Sends an answer once, without waiting, and closes.
    static void answerAndClose(int fd, const std::string &answer);
    void refuse(int fd) { answerAndClose(fd, m_busyAnswer); }
    // Closes a connection (after this answer, if any) and forgets it; the mutex is held.
    void closeLocked(ClientPtr client, const std::string *answer = nullptr);
    ClientPtr takeTurnLocked();

    const Limits m_limits;
    std::string m_busyAnswer;
    std::string m_lateAnswer = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    int m_listen = -1;
    int m_idlePair[2] = {-1, -1};
    std::thread m_idleLoop;
    int m_wake[2] = {-1, -1};

    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::deque<ClientPtr> m_ready;      // whole requests waiting for a worker
    std::vector<ClientPtr> m_returned;  // connections a worker hands back to the reader
    std::map<std::string, int> m_perClient;   // open connections by client key
    std::map<std::string, int> m_running;     // requests running by client key
    int m_open = 0;
    std::set<int> m_inWorker;
    bool m_halting = false;
    std::vector<std::thread> m_workers;
};
