"""Stand-in for the Quorvel service: the pages the program uses, served from
demo accounts kept in memory, over HTTP and HTTPS on loopback."""
