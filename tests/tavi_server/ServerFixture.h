#pragma once

#include "RuntimeServer.h"
#include "tavi_server/ServerTestClients.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tavi::test
{

using Json = nlohmann::json;

// A running server over the in-memory host on a free loopback port.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.start ("127.0.0.1", 0);
        port = server.port();
        ASSERT_NE (port, 0);
    }

    std::unique_ptr<WebSocketClient> connect (const Headers& headers = {})
    {
        auto client = std::make_unique<WebSocketClient> (port, headers);
        // EXPECT rather than ASSERT: a client that failed its handshake is still returned, so the
        // caller can inspect it.
        EXPECT_TRUE (client->isOpen()) << "handshake status " << client->handshakeStatus();
        return client;
    }

    RuntimeServer server { nullptr };
    std::uint16_t port = 0;
};

inline Json parsed (const std::string& text)
{
    return Json::parse (text);
}

} // namespace tavi::test
