#ifndef SERIALCOMMUNICATOR_H
#define SERIALCOMMUNICATOR_H

#include "parallel/communicator.h"

// One process alone: rank 0 of 1. It has nobody to trade with, so every
// figure is its own.
class SerialCommunicator : public Communicator
{
public:
    int rank() const override { return 0; }
    int size() const override { return 1; }
    void exchange(const std::vector<Transfer>& sends, const std::vector<Transfer>& receives) override;
    void send(int peer, const void* data, std::size_t bytes) override;
    void receive(int peer, void* data, std::size_t bytes) override;
    void broadcast(void*, std::size_t, int) override {}
    double largest(double value) override { return value; }
    double smallest(double value) override { return value; }
    long long total(long long value) override { return value; }
    [[noreturn]] void abort(int status) override;
};

#endif
