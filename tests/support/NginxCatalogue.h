#pragma once

// A real nginx on loopback serving a catalogue tree: one JSON answer per model under
// api/v2/firmwares/, images beside them. nginx maps the query's model to the JSON file.

#include <juce_core/juce_core.h>

#include <csignal>

namespace TestSupport
{
class NginxCatalogue
{
public:
    NginxCatalogue()
    {
        folder.createDirectory();
        tree.createDirectory();
        tree.getChildFile ("api/v2/firmwares").createDirectory();
        folder.getChildFile ("temp").createDirectory();

        for (int attempt = 0; attempt < 20 && ! running; ++attempt)
        {
            port = 20000 + juce::Random::getSystemRandom().nextInt (20000);
            writeConfig();
            running = process.start (juce::StringArray { "/usr/sbin/nginx", "-p", folder.getFullPathName(), "-c",
                                                         folder.getChildFile ("nginx.conf").getFullPathName() },
                                     0)
                      && waitUntilServing();
            if (! running)
                stop();
        }
    }

    ~NginxCatalogue()
    {
        stop();
        folder.deleteRecursively();
    }

    bool isRunning() const { return running; }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

    /// Writes the answer for a model.
    void setAnswer (const juce::String& model, const juce::String& json)
    {
        tree.getChildFile ("api/v2/firmwares/" + model + ".json").replaceWithText (json);
    }

    /// Places an image in the tree and returns its URL on this server.
    juce::String addImage (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        tree.getChildFile ("images/" + name).getParentDirectory().createDirectory();
        tree.getChildFile ("images/" + name).replaceWithData (bytes.getData(), bytes.getSize());
        return baseUrl() + "/images/" + name;
    }

    /// Places an image in the tree and returns a URL that serves it at slowBytesPerSecond, so
    /// that a download stays in flight for a while.
    juce::String addSlowImage (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        addImage (name, bytes);
        return baseUrl() + "/slow/" + name;
    }

    static constexpr int slowBytesPerSecond = 64 * 1024;

    /// True once nginx has logged a request for exactly this path and query.
    bool hasLogged (const juce::String& requestUri) const
    {
        for (int i = 0; i < 40; ++i)
        {
            if (requests().contains (requestUri))
                return true;
            juce::Thread::sleep (25);
        }
        return false;
    }

    /// The request lines nginx has logged so far (path and query as sent).
    juce::StringArray requests() const
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("access.log").loadFileAsString());
        lines.removeEmptyStrings();
        lines.removeString ("/instance.txt");
        return lines;
    }

    juce::File tree { juce::File::createTempFile ("catalogue-tree") };

private:
    void writeConfig()
    {
        const auto root = folder.getFullPathName();
        juce::String config;
        config << "worker_processes 1;\n"
               << "daemon off;\n"
               << "error_log " << root << "/error.log;\n"
               << "pid " << root << "/nginx.pid;\n"
               << "events { worker_connections 64; }\n"
               << "http {\n"
               << "  log_format uri '$request_uri';\n"
               << "  access_log " << root << "/access.log uri;\n"
               << "  client_body_temp_path " << root << "/temp/body;\n"
               << "  proxy_temp_path " << root << "/temp/proxy;\n"
               << "  fastcgi_temp_path " << root << "/temp/fastcgi;\n"
               << "  uwsgi_temp_path " << root << "/temp/uwsgi;\n"
               << "  scgi_temp_path " << root << "/temp/scgi;\n"
               << "  types { application/json json; application/octet-stream bin; }\n"
               << "  server {\n"
               << "    listen 127.0.0.1:" << port << ";\n"
               << "    root " << tree.getFullPathName() << ";\n"
               << "    location = /api/v2/firmwares {\n"
               << "      if ($arg_model !~ \"^[A-Za-z0-9_]+$\") { return 404; }\n"
               << "      try_files /api/v2/firmwares/$arg_model.json =404;\n"
               << "    }\n"
               << "    location /slow/ { limit_rate " << slowBytesPerSecond << "; alias " << tree.getFullPathName() << "/images/; }\n"
               << "    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }\n"
               << "    location = /redirect-to-http { return 302 http://updates.zenor.invalid/images/fw.bin; }\n"
               << "  }\n"
               << "}\n";
        folder.getChildFile ("nginx.conf").replaceWithText (config);
    }

    /// True once this very nginx answers: another server may hold the port (nginx then
    /// exits), so the answer must carry this instance's token.
    bool waitUntilServing()
    {
        const auto token = juce::Uuid().toString();
        tree.getChildFile ("instance.txt").replaceWithText (token);

        for (int i = 0; i < 100; ++i)
        {
            if (! process.isRunning())
                return false;

            juce::StreamingSocket socket;
            if (socket.connect ("127.0.0.1", port, 100))
            {
                const auto body = juce::URL (baseUrl() + "/instance.txt").readEntireTextStream();
                if (body.trim() == token)
                    return true;
                if (body.isNotEmpty())
                    return false;
            }
            juce::Thread::sleep (50);
        }
        return false;
    }

    juce::File folder { juce::File::createTempFile ("nginx") };
    /// Asks nginx's master to end, so that it ends its worker too; a killed master leaves the
    /// worker running, still listening on the port.
    void stop()
    {
        const auto pid = folder.getChildFile ("nginx.pid").loadFileAsString().trim().getIntValue();

        if (pid > 0 && process.isRunning())
            ::kill (pid, SIGTERM);

        if (! process.waitForProcessToFinish (5000))
            process.kill();
    }

    juce::ChildProcess process;
    int port = 0;
    bool running = false;
};

/// A loopback peer that accepts connections and answers each with fixed bytes (or nothing),
/// for the misbehaving servers nginx will not imitate.
class RawHttpPeer : private juce::Thread
{
public:
    explicit RawHttpPeer (juce::String replyToSend, bool closeAfterReply = true)
        : juce::Thread ("RawHttpPeer"), reply (std::move (replyToSend)), closeAfter (closeAfterReply)
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            port = 40000 + juce::Random::getSystemRandom().nextInt (20000);
            if (listener.createListener (port, "127.0.0.1"))
                break;
        }
        startThread();
    }

    ~RawHttpPeer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

private:
    void run() override
    {
        std::vector<std::unique_ptr<juce::StreamingSocket>> open;

        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                break;

            char request[4096];
            client->waitUntilReady (true, 1000);
            client->read (request, sizeof (request), false);

            // A large reply goes out in as many writes as the socket takes; the client going
            // away ends it.
            const char* next = reply.toRawUTF8();
            auto left = static_cast<int> (reply.getNumBytesAsUTF8());

            while (left > 0 && ! threadShouldExit())
            {
                const auto ready = client->waitUntilReady (false, 200);
                if (ready < 0)
                    break;
                if (ready == 0)
                    continue;

                const auto written = client->write (next, left);
                if (written <= 0)
                    break;

                next += written;
                left -= written;
            }

            if (! closeAfter)
                open.push_back (std::move (client));
        }
    }

    juce::StreamingSocket listener;
    juce::String reply;
    bool closeAfter;
    int port = 0;
};
} // namespace TestSupport
