/*
 * Provides the operations of a lone process that need a body: trading with a peer is a logic
 * error, and abort ends the process.
 */
#include "parallel/serialcommunicator.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

void SerialCommunicator::exchange(const std::vector<Transfer>& sends,
                                  const std::vector<Transfer>& receives)
{
    // Empty lists are accepted, so callers need no special case for one process.
    if (!sends.empty() || !receives.empty())
        throw std::logic_error("a single process has no peer to trade with");
}

void SerialCommunicator::send(int, const void*, std::size_t)
{
    throw std::logic_error("a single process has no peer to send to");
}

void SerialCommunicator::receive(int, void*, std::size_t)
{
    throw std::logic_error("a single process has no peer to receive from");
}

void SerialCommunicator::abort(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
