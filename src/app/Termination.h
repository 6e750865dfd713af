#pragma once

#include <functional>

namespace app {

/// Asks the program to end. The request is remembered (start-up does not enter the event loop
/// once it is made) and then handed to the hook, by default QCoreApplication::exit(0).
void requestTermination();
/// True once termination has been asked for.
bool terminationRequested();
/// Replaces what a request does besides being remembered; an empty hook brings back the
/// default. Tests use it to see the request without ending their own process.
void setTerminationHook(std::function<void()> hook);
/// Forgets an earlier request (tests).
void resetTermination();

} // namespace app
