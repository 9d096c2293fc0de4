// The streaming process's files of bitmap subtitle track 4, beside a stream at "/s/movie.m3u8" on a loopback server:
// the track's index (answered with a chosen status), its cue file in byte ranges and the pictures named when it was
// made. What it serves can change from the test's thread while the server runs.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "tests/support/LoopbackHttpServer.h"

namespace cvii::test {

class SubtitleTrackStandIn {
public:
    explicit SubtitleTrackStandIn(const std::vector<std::string>& pictures = {})
    {
        server.handle("GET", "/s/pgs-4/index.json", [this](const HttpRequest&) {
            const std::lock_guard lock(mutex_);
            return HttpResponse::json(indexStatus_, index_);
        });
        server.handle("GET", "/s/pgs-4/intervals.ndjson", [this](const HttpRequest& request) {
            const std::lock_guard lock(mutex_);
            return ignoresRange_ ? HttpResponse{200, {}, file_} : HttpResponse::slice(request, file_);
        });
        for (const std::string& name : pictures) {
            server.handle("GET", "/s/pgs-4/" + name, [this, name](const HttpRequest&) {
                const std::lock_guard lock(mutex_);
                const auto found = pngs_.find(name);
                return found == pngs_.end() ? HttpResponse::text(404, "missing") : HttpResponse{200, {}, found->second};
            });
        }
    }

    Status start() { return server.start(); }
    // The stream's address, beside which the track's files are.
    std::string stream() const { return server.url("/s/movie.m3u8"); }
    // Serves `index` (with `status`) and the cue file from now on.
    void serve(std::string index, std::string cueFile, int status = 200)
    {
        const std::lock_guard lock(mutex_);
        index_ = std::move(index);
        file_ = std::move(cueFile);
        indexStatus_ = status;
    }
    void setIndexStatus(int status)
    {
        const std::lock_guard lock(mutex_);
        indexStatus_ = status;
    }
    // Answers the cue file whole with 200 whatever range is asked for, as a server that ignores "Range" does.
    void setIgnoresRange(bool ignores)
    {
        const std::lock_guard lock(mutex_);
        ignoresRange_ = ignores;
    }
    // One of the pictures named when it was made; the others answer 404.
    void setPicture(const std::string& name, std::string png)
    {
        const std::lock_guard lock(mutex_);
        pngs_[name] = std::move(png);
    }
    std::size_t requestsFor(const std::string& path) const
    {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    LoopbackHttpServer server{LoopbackHttpServerOptions{.keepAlive = false}};

private:
    std::mutex mutex_;
    std::string index_;
    std::string file_;
    int indexStatus_ = 200;
    bool ignoresRange_ = false;
    std::map<std::string, std::string> pngs_;
};

} // namespace cvii::test
