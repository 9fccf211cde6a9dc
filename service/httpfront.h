#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The service's front door: httplib parses requests and routes them, but connections are
// accepted and read here, so that a whole request (head and body) has one deadline, a body
// is limited whatever its framing, and slow or many clients cannot take every thread.
// Connections beyond the queue or beyond a client's share are answered "busy" at once.
class HttpFront : public httplib::Server
{
public:
    struct Limits
    {
        int workers = 64;                               // connections served at once
        int queue = 64;                                 // accepted connections waiting for a worker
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

private:
    struct Job
    {
        int fd;
        std::string client;
    };
    void acceptLoop();
    void workerLoop();
    void handle(int fd);
    void refuse(int fd);

    const Limits m_limits;
    std::string m_busyAnswer;
    int m_listen = -1;
    int m_idlePair[2] = {-1, -1};
    std::thread m_idleLoop;
    int m_wake[2] = {-1, -1};

    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::deque<Job> m_jobs;
    std::map<std::string, int> m_perClient;
    std::set<int> m_open;
    bool m_halting = false;
    std::vector<std::thread> m_workers;
};
