// A local stand-in for the web app: serves the demo pages on loopback so the shell can be tried
// and tested without the internet.
//   merrowin-devserver [--port 4000] [--root tools/devserver/www]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <httplib.h>

namespace {

struct Options {
    int port = 4000;
    std::string root = MERROWIN_DEVSERVER_ROOT;
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        if (name == "--port") {
            options.port = std::atoi(argv[i + 1]);
        } else if (name == "--root") {
            options.root = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    httplib::Server server;

    if (!server.set_mount_point("/web", MERROWIN_WEB_MODULE_ROOT)) return 1;
    if (!server.set_mount_point("/", options.root)) {
        std::fprintf(stderr, "no such folder: %s\n", options.root.c_str());
        return 1;
    }
    server.Get("/files/demo-report.txt", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"demo-report.txt\"");
        response.set_content("Merrowin demo report\n", "text/plain; charset=utf-8");
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::printf("%s %s -> %d\n", request.method.c_str(), request.path.c_str(), response.status);
        std::fflush(stdout);
    });
    std::printf("devserver on http://localhost:%d/ serving %s\n", options.port, options.root.c_str());
    std::fflush(stdout);
    if (!server.listen("127.0.0.1", options.port)) {
        std::fprintf(stderr, "could not listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    return 0;
}
