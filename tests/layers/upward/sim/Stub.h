// Stands in for a backend header.
