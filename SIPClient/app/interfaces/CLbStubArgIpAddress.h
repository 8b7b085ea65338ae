#pragma once
// Copy rules of an address record passed by value: the stub keeps its own record (address,
// port and host text) and the method receives a fresh by-value copy of it, so the caller may
// destroy its record as soon as the call returns.
#include "Lb/LbNet/CLbIpAddress.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

template <>
struct CLbStubArg<CLbIpAddress> {
    using Field = CLbIpAddress;
    static Field Store(const CLbIpAddress& value) {
        CLbIpAddress copy;
        copy.Clear();
        copy.Assign(value);
        return copy;
    }
    static CLbIpAddress Pass(const Field& field) { return field; }
    // The record is destroyed with the stub.
    static void Release(Field&) {}
    static void Drop(Field&) {}
};
