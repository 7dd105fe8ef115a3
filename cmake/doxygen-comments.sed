# Doxygen input filter for the public headers: their // comments become documentation, a line of its own for
# what follows it, a comment behind a declaration for that declaration.
s#^([[:space:]]*)//([^/])#\1///\2#
s#([;,{])([[:space:]]+)//([^/])#\1\2///<\3#
