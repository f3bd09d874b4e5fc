// The layer over Qt begins here.
