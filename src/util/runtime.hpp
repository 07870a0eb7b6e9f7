#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace drovane::util {

// The shared asynchronous runtime: one io_context run by a few threads.
class Runtime {
public:
    explicit Runtime(unsigned threads = 2) : work_(boost::asio::make_work_guard(context_)) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() { shutdown(); }

    boost::asio::io_context::executor_type executor() { return context_.get_executor(); }

    // Lets queued work finish its current step, stops the threads and joins them.
    void shutdown() {
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        threads_.clear();
    }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace drovane::util
