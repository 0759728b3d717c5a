# Octave package of the plug-ins and their MATLAB/Octave functions.
#   make dist                 builds dist/kavrel-<version>.tar.gz
#   make dist DISTDIR=folder  builds it in another folder
# The tarball holds DESCRIPTION, COPYING, INDEX, post_install.m (it moves
# the help stubs beside the compiled plug-ins), inst/ (matlab/*.m with the
# result class matlab/@kavrel_result/,
# matlab/private/, and the help stubs kavrel.m, zelmor.m) and src/ (the C++
# sources with a Makefile that calls $(MKOCTFILE) --mex). Install it in
# Octave with: pkg install dist/kavrel-<version>.tar.gz; pkg load kavrel

NAME := kavrel
VERSION := $(shell sed -n 's/^Version: *//p' package/DESCRIPTION)
DISTDIR ?= dist
STAGE := $(DISTDIR)/$(NAME)
TARBALL := $(DISTDIR)/$(NAME)-$(VERSION).tar.gz
SOURCE_DIRS := toolkit engine kavrel zelmor gateway
STUBS := kavrel.m zelmor.m

dist:
	rm -rf "$(STAGE)" "$(TARBALL)"
	mkdir -p "$(STAGE)/inst/private" "$(STAGE)/src"
	cp package/DESCRIPTION package/COPYING package/INDEX package/post_install.m "$(STAGE)/"
	cp matlab/*.m $(STUBS) "$(STAGE)/inst/"
	cp matlab/private/*.m "$(STAGE)/inst/private/"
	mkdir -p "$(STAGE)/inst/@kavrel_result"
	cp matlab/@kavrel_result/*.m "$(STAGE)/inst/@kavrel_result/"
	find $(SOURCE_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) -exec cp --parents {} "$(STAGE)/src/" \;
	cp package/src/Makefile "$(STAGE)/src/Makefile"
	tar -C "$(DISTDIR)" -czf "$(TARBALL)" "$(NAME)"
	rm -rf "$(STAGE)"
	@echo "$(TARBALL)"

.PHONY: dist
