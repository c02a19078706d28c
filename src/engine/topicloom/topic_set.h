// TopicSet: the event-bus topics of the trading side, building a record's
// real-time topic (push) and taking a concrete real-time topic apart (parse).
#pragma once

#include <Python.h>

#include "abi/topicloom_objects.h"

namespace vantorra::topicloom {

extern PyTypeObject TopicSetType;
extern TopicSetMethods kTopicSetMethods;

// Makes the names the class looks up; call once before the class is used.
// 0, or -1 with an exception set.
int prepare_topic_set();

}  // namespace vantorra::topicloom
