# make test   set up a fresh Debian machine, build, run every test
# make run    run the door in local mode on the sample menu
# make install  install the door (PREFIX=/usr/local)
# make deb    build the Debian package build-deb/quelmar_VERSION_ARCH.deb
# make bench  run the benchmarks, each figure beside its reference (slow)

BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES := build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev \
  libvterm-dev libtermkey-dev libunibilium-dev libtelnet-dev zlib1g-dev telnet faketime mandoc \
  socat xinetd systemd luit strace

.PHONY: all deps configure build test run install install-files deb clean bench

all: build

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing Debian packages:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || \
	      { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; }; \
	  else \
	    echo "Missing Debian packages:$$missing (run as root, or: sudo apt-get install$$missing)"; exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/quelmar ]; then \
	  cd examples && ../$(BUILD)/quelmar /L /N:Local_Sysop /Z:60 /J:MENU.CFG; \
	else \
	  echo "The door program is not built yet."; exit 1; \
	fi

bench: deps
	BUILD=$(BUILD)-bench JOBS=$(JOBS) bash tools/bench.sh

install: build
	@$(MAKE) --no-print-directory install-files

# The copying alone, from a built tree. The samples name the installed
# program: /usr/local/bin/quelmar in examples/ becomes $(PREFIX)/bin/quelmar.
install-files:
	install -D -m 755 $(BUILD)/quelmar $(DESTDIR)$(PREFIX)/bin/quelmar
	install -d $(DESTDIR)$(PREFIX)/share/quelmar/examples $(DESTDIR)$(PREFIX)/share/doc/quelmar \
	  $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 644 examples/MENU.CFG examples/*.TXT examples/TREVALIN.DOC \
	  $(DESTDIR)$(PREFIX)/share/quelmar/examples/
	for f in quelmar.xinetd quelmar.socket quelmar@.service; do \
	  sed 's|/usr/local/bin/quelmar|$(PREFIX)/bin/quelmar|g' examples/$$f \
	    > $(DESTDIR)$(PREFIX)/share/quelmar/examples/$$f && \
	  chmod 644 $(DESTDIR)$(PREFIX)/share/quelmar/examples/$$f || exit 1; \
	done
	install -m 644 man/quelmar.1 $(DESTDIR)$(PREFIX)/share/man/man1/quelmar.1
	install -m 644 README.md $(DESTDIR)$(PREFIX)/share/doc/quelmar/README.md
	install -D -m 644 docs/boards.md $(DESTDIR)$(PREFIX)/share/doc/quelmar/docs/boards.md
	install -m 644 docs/performance.md $(DESTDIR)$(PREFIX)/share/doc/quelmar/docs/performance.md

# The package's program is built on its own in $(DEB_BUILD), with Debian's
# hardening flags and zlib shared; the .deb is written there.
DEB_BUILD ?= build-deb
deb: deps
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_SHARED_ZLIB=ON -DQUELMAR_STATIC_LIBC=OFF \
	  -DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) \
	    $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
	  $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD) -j $(JOBS) --target quelmar
	bash tools/deb.sh $(DEB_BUILD)

clean:
	rm -rf $(BUILD) build-asan $(BUILD)-bench $(DEB_BUILD)
