// Stands in for a run header.
