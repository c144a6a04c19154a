/*
 * Derives all three flags from one idle condition; saving and exporting also need a result.
 */
#include "app/MenuRules.h"

FileMenuState fileMenuState(bool hasFocusedModel, bool hasResult, bool isRunningTest) {
    const bool idle = hasFocusedModel && !isRunningTest;
    return {idle, idle && hasResult, idle && hasResult};
}
