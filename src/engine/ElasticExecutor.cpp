#include "engine/ElasticExecutor.h"

#include <memory>
#include <system_error>
#include <thread>

void runOnElasticThread(std::function<void()> job) {
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    try {
        std::thread([shared] { (*shared)(); }).detach();
    } catch (const std::system_error&) {
        // Out of threads: doing the job here is slower but loses nothing.
        (*shared)();
    }
}
