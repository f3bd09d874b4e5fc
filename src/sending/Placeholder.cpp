// The sending layer begins here.
