#pragma once

#include "testrun/SavedTestResult.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GaugePanelView.h"

// The inputs the graphs views take to show a saved (finished) run: its averages and
// options in the panel, its series, markers and clients on the frozen graph.
GaugePanelView::Inputs gaugePanelInputs(const SavedTestResult& saved);
CombinedGraphsView::Inputs graphInputs(const SavedTestResult& saved);
