// A header of the same layer: allowed.
