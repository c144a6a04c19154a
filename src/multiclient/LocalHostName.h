#pragma once

#include <QString>

// This computer's name as peers see it in every record: the system host name, read
// anew at each use (a rename shows at the next message).
QString localHostName();
